import { useLayoutEffect, useRef } from "react";
import type { AppStateSnapshot } from "../types";
import { invoke_command } from "../foundation/backend";
import { Button, KeyHint, SHORTCUT_LABELS } from "../widgets";
import { CheckIcon, PauseIcon, ResumeIcon, TrashIcon } from "../widgets/icons";
import "./common.css";
import "./RecordingView.css";

export interface RecordingViewProps {
  snapshot: AppStateSnapshot;
}

// A list scrolled less than this far from its top follows new steps to the top.
const KEEP_AT_TOP_PX = 24;

export const EMPTY_STEPS_TEXT = "Start walking through your workflow and we'll start writing the guide for you";

export function step_caption(count: number): string {
  return `step${count === 1 ? "" : "s"} captured`;
}

// The capture is controlled by fire-and-forget commands: every visible change comes back as "app:state".
function send(command: string) {
  invoke_command(command).catch(() => undefined);
}

export function RecordingView({ snapshot }: RecordingViewProps) {
  const paused = snapshot.phase === "paused";
  const count = snapshot.stepCount;
  const list_ref = useRef<HTMLDivElement>(null);
  const keep_at_top = useRef(true);

  useLayoutEffect(() => {
    if (keep_at_top.current && list_ref.current) list_ref.current.scrollTop = 0;
  }, [count]);

  const rows = [...snapshot.steps].reverse();

  return (
    <div className="view-column recording-view" data-paused={paused || undefined}>
      <header className="recording-header">
        <div className="recording-badge" data-testid="recording-badge">
          <span className="recording-badge-dot" aria-hidden="true" />
          {paused ? "Paused" : "Recording"}
        </div>
        <div className="recording-count tnum" data-testid="step-count">
          {count}
        </div>
        <div className="recording-caption">{step_caption(count)}</div>
      </header>

      <div
        ref={list_ref}
        className="recording-steps scroll-slim"
        data-testid="step-list"
        onScroll={(event) => {
          keep_at_top.current = event.currentTarget.scrollTop < KEEP_AT_TOP_PX;
        }}
      >
        {count === 0 ? (
          <p className="recording-empty">{EMPTY_STEPS_TEXT}</p>
        ) : (
          <ol className="recording-step-rows">
            {rows.map((step) => (
              <li key={step.index} className="recording-step" data-testid="step-row">
                <span className="recording-step-number tnum">{step.index + 1}</span>
                <span className="recording-step-text">{step.description}</span>
              </li>
            ))}
          </ol>
        )}
      </div>

      <div className="recording-controls">
        <div className="recording-control-row">
          {paused ? (
            <Button variant="secondary" icon={<ResumeIcon size={14.5} />} onClick={() => send("resume_capture")}>
              Resume
            </Button>
          ) : (
            <Button variant="secondary" icon={<PauseIcon size={14.5} />} onClick={() => send("pause_capture")}>
              Pause
            </Button>
          )}
          <Button variant="danger" icon={<TrashIcon size={14.5} />} onClick={() => send("discard_capture")}>
            Discard
          </Button>
        </div>
        <Button
          size="lg"
          className="recording-save"
          icon={<CheckIcon size={16} strokeWidth={2.4} />}
          disabled={count === 0}
          onClick={() => send("request_save")}
        >
          Save capture
        </Button>
        <div className="recording-hint">
          <KeyHint>{SHORTCUT_LABELS.save}</KeyHint>
          <span>finishes from anywhere</span>
        </div>
      </div>
    </div>
  );
}
