import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { AnimatePresence, motion } from "motion/react";
import { Button } from "../widgets/Button";
import { SignInIcon } from "../widgets/icons";
import { use_browser_sign_in } from "../foundation/sign_in";
import { error_text } from "../foundation/friendly_error";
import { VIEW_EASE } from "./constants";

export interface SignInRequiredDialogProps {
  open: boolean;
  onClose: () => void;
  // Shows the text in the toast unchanged.
  notify: (text: string) => void;
}

export function SignInRequiredDialog({ open, onClose, notify }: SignInRequiredDialogProps) {
  return (
    <AnimatePresence>
      {open ? <DialogBody key="sign-in-required" onClose={onClose} notify={notify} /> : null}
    </AnimatePresence>
  );
}

// Mounted per opening, so every opening starts neither busy nor waiting.
function DialogBody({ onClose, notify }: Omit<SignInRequiredDialogProps, "open">) {
  const [busy, set_busy] = useState(false);
  const [waiting, set_waiting] = useState(false);
  const card = useRef<HTMLDivElement>(null);
  const begin_sign_in = use_browser_sign_in();

  useEffect(() => {
    const on_key = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    window.addEventListener("keydown", on_key);
    return () => window.removeEventListener("keydown", on_key);
  }, [onClose]);

  // Modal: Tab and Shift+Tab cycle through the card's buttons instead of reaching the view behind.
  const keep_focus_inside = (event: ReactKeyboardEvent) => {
    if (event.key !== "Tab" || !card.current) return;
    const focusable = [...card.current.querySelectorAll<HTMLElement>("button:not(:disabled)")];
    if (focusable.length === 0) return;
    const first = focusable[0];
    const last = focusable[focusable.length - 1];
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  };

  const sign_in = async () => {
    const started = begin_sign_in();
    if (!started) return;
    set_busy(true);
    try {
      await started;
      set_waiting(true);
    } catch (error) {
      onClose();
      notify(error_text(error));
    } finally {
      set_busy(false);
    }
  };

  return (
    <motion.div
      className="dialog-backdrop"
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      exit={{ opacity: 0 }}
      transition={{ duration: 0.15 }}
      onClick={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
      data-testid="sign-in-backdrop"
    >
      <motion.div
        ref={card}
        className="card sign-in-dialog"
        onKeyDown={keep_focus_inside}
        role="dialog"
        aria-modal="true"
        aria-labelledby="sign-in-required-title"
        initial={{ opacity: 0, y: 10, scale: 0.97 }}
        animate={{ opacity: 1, y: 0, scale: 1 }}
        exit={{ opacity: 0, y: 6, scale: 0.98 }}
        transition={{ duration: 0.18, ease: VIEW_EASE }}
      >
        <div className="sign-in-dialog-badge bg-brand-gradient">
          <SignInIcon size={19} strokeWidth={2} color="#fff" aria-hidden="true" />
        </div>
        <h2 id="sign-in-required-title" className="sign-in-dialog-title">
          Sign in
        </h2>
        <p className="sign-in-dialog-text">
          Takes a second. We'll open your browser to confirm it's you, then bring you right back.
        </p>
        <div className="sign-in-dialog-buttons">
          <Button size="lg" loading={busy} onClick={sign_in} autoFocus>
            Sign in with browser
          </Button>
          <Button variant="ghost" onClick={onClose}>
            Not now
          </Button>
        </div>
        {waiting ? <p className="sign-in-dialog-waiting">Waiting for you to finish in your browser.</p> : null}
      </motion.div>
    </motion.div>
  );
}
