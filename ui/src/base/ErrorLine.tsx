/** A card's error line: the decoded failure of its last action, when there is one. */
export function ErrorLine({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <p className="card-error" role="alert">
      {text}
    </p>
  );
}
