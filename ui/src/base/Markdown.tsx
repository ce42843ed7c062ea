/**
 * Agents' answers and requests are outside input: Markdown without raw HTML,
 * and links that open only through the shell's opener.
 */
import ReactMarkdown from "react-markdown";
import remarkGfm from "remark-gfm";
import { useFrameHost } from "./frameHost";

export function Markdown({ text }: { text: string }) {
  const host = useFrameHost();
  return (
    <div className="md">
      <ReactMarkdown
        remarkPlugins={[remarkGfm]}
        skipHtml
        components={{
          a: ({ href, children }) => (
            <a
              href={href}
              onClick={(e) => {
                e.preventDefault();
                if (href) host.openExternal(href);
              }}
            >
              {children}
            </a>
          ),
          img: ({ alt }) => <span>{alt ?? ""}</span>,
        }}
      >
        {text}
      </ReactMarkdown>
    </div>
  );
}
