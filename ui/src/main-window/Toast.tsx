import { AnimatePresence, motion } from "motion/react";
import { EASE_OUT } from "./constants";

// One toast card at a time: a newer text changes the shown card's text in place rather than
// stacking a second card above the leaving one.
export function Toast({ text }: { text: string | null }) {
  return (
    <div className="toast-region" role="status" aria-live="polite">
      <AnimatePresence>
        {text ? (
          <motion.div
            key="toast"
            className="card toast"
            initial={{ opacity: 0, y: 14, scale: 0.96 }}
            animate={{ opacity: 1, y: 0, scale: 1 }}
            exit={{ opacity: 0, y: 8, scale: 0.97 }}
            transition={{ duration: 0.2, ease: EASE_OUT }}
          >
            <span className="toast-dot" aria-hidden="true" />
            <span className="toast-text">{text}</span>
          </motion.div>
        ) : null}
      </AnimatePresence>
    </div>
  );
}
