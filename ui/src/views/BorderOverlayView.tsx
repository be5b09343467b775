import { useEffect, useState } from "react";
import type { AppStateSnapshot } from "../types";
import { listen_event } from "../foundation/backend";
import "./BorderOverlayView.css";

export interface BorderOverlayViewProps {
  // Read from the fragment: "pad", "ring", "badge".
  params: URLSearchParams;
}

export const DEFAULT_BORDER_PAD_PX = 26;
// The ring is 3 px wide and lies just outside the captured area.
export const RING_WIDTH_PX = 3;
// The badge sits this far inside the captured area's top right corner.
const BADGE_INSET_PX = 10;

export function border_pad(params: URLSearchParams): number {
  const raw = params.get("pad");
  if (raw === null) return DEFAULT_BORDER_PAD_PX;
  const pad = Number(raw);
  return Number.isFinite(pad) ? pad : DEFAULT_BORDER_PAD_PX;
}

export function badge_label(snapshot: AppStateSnapshot | null): string {
  if (snapshot?.phase === "paused") return "Paused";
  const count = snapshot?.stepCount ?? 0;
  if (count === 0) return "REC";
  return `${count} step${count === 1 ? "" : "s"}`;
}

export function BorderOverlayView({ params }: BorderOverlayViewProps) {
  const [pad] = useState(() => border_pad(params));
  const [ring_shown] = useState(() => params.get("ring") !== "0");
  // "badge=0": the program shows the badge in a window of its own, outside the captured area.
  const [badge_shown] = useState(() => params.get("badge") !== "0");
  const [snapshot, set_snapshot] = useState<AppStateSnapshot | null>(null);

  useEffect(() => listen_event<AppStateSnapshot>("app:state", set_snapshot), []);

  const paused = snapshot?.phase === "paused";
  return (
    <div className="border-overlay" data-paused={paused || undefined}>
      {ring_shown ? (
        // The glow sits on a wrapper: a filter on the masked ring itself would be clipped by the mask.
        <div className="border-ring-glow" style={{ inset: pad - RING_WIDTH_PX }}>
          <div className="border-ring" data-testid="border-ring" />
        </div>
      ) : null}
      {badge_shown ? (
        <div
          className="border-badge tnum"
          data-testid="border-badge"
          style={{ top: pad + BADGE_INSET_PX, right: pad + BADGE_INSET_PX }}
        >
          <span className="border-badge-dot" aria-hidden="true" />
          <span className="border-badge-label">{badge_label(snapshot)}</span>
        </div>
      ) : null}
    </div>
  );
}
