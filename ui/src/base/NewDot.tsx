/** The small mark beside a place that holds something new. */
export const NewDot = () => <span className="new-dot" title="Algo nuevo" aria-label="Algo nuevo" role="img" />;
