/** The page's first Tab stop: a link, out of sight until reached, to the main area's first field. */
import { SKIP_LINK_TEXT } from "../base/screens";
import { firstField } from "./focusKeeper";

export function SkipLink() {
  return (
    <a
      className="skip-link"
      href="#contenido"
      onClick={(e) => {
        e.preventDefault();
        firstField(document)?.focus();
      }}
    >
      {SKIP_LINK_TEXT}
    </a>
  );
}
