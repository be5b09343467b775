import type { ReactNode } from "react";

export interface KeyHintProps {
  children: ReactNode;
  className?: string;
}

export function KeyHint({ children, className }: KeyHintProps) {
  return <kbd className={["key-hint", className].filter(Boolean).join(" ")}>{children}</kbd>;
}
