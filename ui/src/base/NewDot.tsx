/** The small mark beside a place that holds something new. */
export const NewDot = ({ title = "Algo nuevo" }: { title?: string }) => <span className="new-dot" title={title} aria-label={title} role="img" />;
