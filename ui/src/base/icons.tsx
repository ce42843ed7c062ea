/** Small line icons of the frame, drawn in the text colour. */
import type { ReactNode } from "react";

function Icon({ children }: { children: ReactNode }) {
  return (
    <svg className="icon" width="16" height="16" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      {children}
    </svg>
  );
}

export const IconPlus = () => (
  <Icon>
    <path d="M8 3v10M3 8h10" />
  </Icon>
);

export const IconBell = () => (
  <Icon>
    <path d="M4 11.5V7a4 4 0 0 1 8 0v4.5l1 1H3z" />
    <path d="M6.8 13.8a1.3 1.3 0 0 0 2.4 0" />
  </Icon>
);

export const IconSearch = () => (
  <Icon>
    <circle cx="7" cy="7" r="4.2" />
    <path d="M10.2 10.2 13.5 13.5" />
  </Icon>
);

export const IconChat = () => (
  <Icon>
    <path d="M2.5 4.5a2 2 0 0 1 2-2h7a2 2 0 0 1 2 2v4.5a2 2 0 0 1-2 2H7l-3 2.5v-2.5h0a2 2 0 0 1-1.5-2z" />
  </Icon>
);

export const IconTeam = () => (
  <Icon>
    <circle cx="6" cy="5.5" r="2.2" />
    <path d="M2.5 13c.4-2.2 1.8-3.4 3.5-3.4s3.1 1.2 3.5 3.4" />
    <circle cx="11" cy="6" r="1.8" />
    <path d="M10.5 9.7c1.5 0 2.6.9 3 2.8" />
  </Icon>
);

export const IconFold = ({ open }: { open: boolean }) => (
  <Icon>
    <rect x="2.5" y="3" width="11" height="10" rx="1.5" />
    <path d="M6 3v10" />
    {open ? <path d="M10.5 6.5 9 8l1.5 1.5" /> : <path d="M9 6.5 10.5 8 9 9.5" />}
  </Icon>
);

/** The error bar's mark. */
export const IconError = () => (
  <Icon>
    <circle cx="8" cy="8" r="5.8" />
    <path d="M6 6l4 4M10 6l-4 4" />
  </Icon>
);

/** The warning bars' mark. */
export const IconWarning = () => (
  <Icon>
    <path d="M8 2.5 14 13H2z" />
    <path d="M8 6.5v3M8 11.2v.1" />
  </Icon>
);

/** The information bars' mark. */
export const IconInfo = () => (
  <Icon>
    <circle cx="8" cy="8" r="5.8" />
    <path d="M8 7.3V11M8 5v.1" />
  </Icon>
);
