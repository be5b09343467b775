import type { ReactNode } from "react";

export interface SectionLabelProps {
  children: ReactNode;
  className?: string;
}

export function SectionLabel({ children, className }: SectionLabelProps) {
  return <h2 className={["section-label", className].filter(Boolean).join(" ")}>{children}</h2>;
}
