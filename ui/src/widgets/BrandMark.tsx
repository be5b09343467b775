import { APP_LOGO } from "./logo";

export interface BrandMarkProps {
  // Edge length of the logo in CSS pixels.
  size?: number;
  className?: string;
}

export function BrandMark({ size = 22, className }: BrandMarkProps) {
  return (
    <div className={["brand-mark", className].filter(Boolean).join(" ")}>
      <img src={APP_LOGO} width={size} height={size} alt="" draggable={false} className="brand-mark-logo" />
      <span className="brand-mark-name">Quorvane Desktop</span>
    </div>
  );
}
