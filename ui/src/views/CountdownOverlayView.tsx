import { useEffect, useRef, useState } from "react";
import { invoke_command } from "../foundation/backend";
import { countdown_radius, countdown_secs, countdown_tick } from "./countdown_clock";
import "./CountdownOverlayView.css";

export interface CountdownOverlayViewProps {
  // Read from the fragment: "secs", "radius".
  params: URLSearchParams;
}

export function CountdownOverlayView({ params }: CountdownOverlayViewProps) {
  const [secs] = useState(() => countdown_secs(params));
  const [radius] = useState(() => countdown_radius(params));
  const [deadline, set_deadline] = useState<number | null>(null);
  const [shown, set_shown] = useState(secs);

  // The one call that tells the program the countdown is painted; it answers the deadline. It is made
  // once the page's first frame is drawn (its fonts loaded, then the frame after the first), which is
  // when the desktop shell puts the window on the screen: the seconds count from there. Kept in a
  // ref so that a remount of the same page (development mode) does not call it again.
  const begin = useRef<Promise<number> | null>(null);
  useEffect(() => {
    let live = true;
    let frame = 0;
    const call = () => {
      begin.current ??= invoke_command<number>("countdown_begin", { secs }).then(
        (answer) => (typeof answer === "number" && Number.isFinite(answer) ? answer : Date.now() + secs * 1000),
        () => Date.now() + secs * 1000,
      );
      void begin.current.then((value) => {
        if (live) set_deadline(value);
      });
    };
    const painted = () => {
      if (live) frame = requestAnimationFrame(() => (frame = requestAnimationFrame(call)));
    };
    void document.fonts.ready.then(painted, painted);
    return () => {
      live = false;
      cancelAnimationFrame(frame);
    };
  }, [secs]);

  useEffect(() => {
    if (deadline === null) return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const tick = () => {
      const { shown: value, next_in } = countdown_tick(deadline, Date.now());
      set_shown(value);
      timer = next_in === null ? null : setTimeout(tick, next_in);
    };
    tick();
    return () => {
      if (timer !== null) clearTimeout(timer);
    };
  }, [deadline]);

  return (
    <div className="countdown-overlay" style={{ borderRadius: radius }}>
      <div className="countdown-column">
        <p className="countdown-label">Recording starts in</p>
        <p key={shown} className="countdown-number tnum" data-testid="countdown-number">
          {shown}
        </p>
      </div>
    </div>
  );
}
