import type { ReactNode } from "react";
import "./common.css";

export interface SettingRowProps {
  icon: ReactNode;
  title: string;
  // A plain description line under the title.
  description?: string;
  // Anything else under the title (used instead of, or after, the description).
  children?: ReactNode;
  // A control at the row's end.
  trailing?: ReactNode;
  // A control across the whole row, under the title.
  below?: ReactNode;
}

// One row of a settings card: an icon tile, a title over a description, an optional control.
export function SettingRow({ icon, title, description, children, trailing, below }: SettingRowProps) {
  return (
    <div className="setting-row">
      <div className="setting-row-main">
        <span className="icon-tile" aria-hidden="true">
          {icon}
        </span>
        <div className="setting-row-text">
          <p className="setting-row-title">{title}</p>
          {description ? <p className="row-description">{description}</p> : null}
          {children}
        </div>
        {trailing ? <div className="setting-row-trailing">{trailing}</div> : null}
      </div>
      {below ? <div className="setting-row-below">{below}</div> : null}
    </div>
  );
}
