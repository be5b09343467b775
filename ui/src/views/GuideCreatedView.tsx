import { motion } from "motion/react";
import { open_external_url } from "../foundation/backend";
import { Button } from "../widgets";
import { CheckIcon, CopyIcon, ExternalLinkIcon } from "../widgets/icons";
import "./common.css";
import "./GuideCreatedView.css";

export interface GuideCreatedViewProps {
  url: string;
  copied: boolean;
  onCopy: () => void;
  done: () => void;
}

// The link reads from the domain on; the copy and "Open guide" use the full address.
export function short_guide_link(url: string): string {
  return url.replace("https://www.", "");
}

export function GuideCreatedView({ url, copied, onCopy, done }: GuideCreatedViewProps) {
  return (
    <div className="view-column guide-created">
      <div className="guide-created-main">
        <motion.div
          className="guide-created-badge"
          initial={{ scale: 0.4, opacity: 0 }}
          animate={{ scale: 1, opacity: 1 }}
          transition={{ type: "spring", stiffness: 320, damping: 18 }}
        >
          <span className="guide-created-badge-core">
            <CheckIcon size={22} strokeWidth={3} />
          </span>
        </motion.div>
        <h1 className="guide-created-title">Guide created</h1>
        <p className="guide-created-line">It's live in your workspace</p>
        <button
          type="button"
          className="guide-link press"
          title={url}
          onClick={onCopy}
          data-copied={copied || undefined}
        >
          <span className="guide-link-text">{short_guide_link(url)}</span>
          {copied ? (
            <CheckIcon className="guide-link-icon guide-link-copied" size={13} strokeWidth={2.6} aria-label="Copied" />
          ) : (
            <CopyIcon className="guide-link-icon" size={13} strokeWidth={1.9} />
          )}
        </button>
      </div>
      <div className="guide-created-actions">
        <Button
          size="lg"
          className="guide-created-open"
          icon={<ExternalLinkIcon size={15} strokeWidth={2} />}
          onClick={() => void open_external_url(url).catch(() => undefined)}
        >
          Open guide
        </Button>
        <Button variant="ghost" className="guide-created-done" onClick={done}>
          Done
        </Button>
      </div>
    </div>
  );
}
