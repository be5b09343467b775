import { useEffect, useRef, useState, type ReactNode } from "react";
import { motion } from "motion/react";
import type { HomeContext, PermissionKind, Permissions } from "../types";
import { invoke_command, listen_event } from "../foundation/backend";
import { use_browser_sign_in } from "../foundation/sign_in";
import { error_text } from "../foundation/friendly_error";
import { APP_LOGO, Button } from "../widgets";
import {
  AccessibilityIcon,
  CheckIcon,
  KeyIcon,
  LoaderIcon,
  MagicWandIcon,
  NextArrowIcon,
  PointerClickIcon,
  ScreenRecordingIcon,
  ShareIcon,
} from "../widgets/icons";
import "./common.css";
import "./OnboardingView.css";

export type OnboardingStepName = "welcome" | "permissions" | "signIn";

export const PERMISSION_POLL_MS = 1200;

export function onboarding_steps(platform: string): OnboardingStepName[] {
  return platform === "macos" ? ["welcome", "permissions", "signIn"] : ["welcome", "signIn"];
}

export interface OnboardingFlowProps {
  context: HomeContext;
  // The main window's back home: refresh of the context, then the home view.
  finish: () => void;
  // Sends "home_context" and makes the answer the main window's context; rejects when that fails.
  refresh: () => Promise<HomeContext>;
}

export function OnboardingFlow({ context, finish, refresh }: OnboardingFlowProps) {
  // The context is read once, when the flow is created.
  const [steps] = useState(() => onboarding_steps(context.platform));
  const [step, set_step] = useState<OnboardingStepName>(() => (context.account ? "permissions" : "welcome"));
  const [start_permissions] = useState(context.permissions);

  const next = () => {
    const position = steps.indexOf(step);
    if (position < steps.length - 1) set_step(steps[position + 1]);
    else finish();
  };

  let content: ReactNode;
  switch (step) {
    case "welcome":
      content = <WelcomeStep next={next} />;
      break;
    case "permissions":
      content = <PermissionsStep permissions={start_permissions} next={next} refresh={refresh} />;
      break;
    case "signIn":
      content = <SignInStep next={next} />;
      break;
  }

  return (
    <div className="onboarding-flow" data-step={step}>
      <div key={step} className="onboarding-step-area">
        {content}
      </div>
      <div className="onboarding-dots" aria-hidden="true">
        {steps.map((name) => (
          <span key={name} className="onboarding-dot" data-current={name === step || undefined} />
        ))}
      </div>
    </div>
  );
}

export interface WelcomeStepProps {
  next: () => void;
}

export function WelcomeStep({ next }: WelcomeStepProps) {
  return (
    <div className="welcome-step">
      <motion.img
        className="welcome-logo"
        src={APP_LOGO}
        alt=""
        width={64}
        height={64}
        draggable={false}
        initial={{ scale: 0.8, opacity: 0 }}
        animate={{ scale: 1, opacity: 1 }}
        transition={{ type: "spring", stiffness: 320, damping: 22 }}
      />
      <h1 className="welcome-title">Welcome to Quorvane</h1>
      <p className="welcome-text">
        Walk through any workflow. Quorvane captures every action, writes the steps, and hands you a guide you can send
        to anyone
      </p>
      <ul className="welcome-features">
        <li>
          <span className="onboarding-tile welcome-feature-tile" aria-hidden="true">
            <PointerClickIcon size={14.5} strokeWidth={2} />
          </span>
          Works across every app
        </li>
        <li>
          <span className="onboarding-tile welcome-feature-tile" aria-hidden="true">
            <MagicWandIcon size={12} strokeWidth={2} />
          </span>
          Guides get written for you
        </li>
        <li>
          <span className="onboarding-tile welcome-feature-tile" aria-hidden="true">
            <ShareIcon size={12} strokeWidth={2} />
          </span>
          Share as a link, PDF, or video
        </li>
      </ul>
      <Button size="lg" className="onboarding-wide welcome-start" onClick={next}>
        Get started
        <NextArrowIcon size={15} strokeWidth={2.2} aria-hidden="true" />
      </Button>
    </div>
  );
}

export interface PermissionsStepProps {
  permissions: Permissions;
  next: () => void;
  refresh: () => Promise<HomeContext>;
}

export function PermissionsStep({ permissions: start, next, refresh }: PermissionsStepProps) {
  const [permissions, set_permissions] = useState<Permissions>(start);
  const all_granted = permissions.accessibility && permissions.screenRecording;
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    const timer = setInterval(() => {
      invoke_command<Permissions>("get_permissions")
        .then((answer) => {
          if (mounted.current) set_permissions(answer);
        })
        .catch(() => undefined);
    }, PERMISSION_POLL_MS);
    return () => {
      mounted.current = false;
      clearInterval(timer);
    };
  }, []);

  const grant = (kind: PermissionKind) => {
    invoke_command("request_permission", { kind }).catch(() => undefined);
    invoke_command("open_permission_settings", { kind }).catch(() => undefined);
  };

  const proceed = async () => {
    try {
      await refresh();
    } catch {
      return;
    }
    next();
  };

  return (
    <div className="permissions-step">
      <div className="permissions-upper">
        <h1 className="onboarding-heading">Two permissions</h1>
        <p className="onboarding-text">macOS requires these for Quorvane to see your clicks and capture the screen</p>
        <div className="permission-rows">
          <PermissionRow
            icon={<AccessibilityIcon size={17} strokeWidth={1.9} />}
            title="Accessibility"
            description="Reads the name of what you click so steps label themselves."
            granted={permissions.accessibility}
            request={() => grant("accessibility")}
          />
          <PermissionRow
            icon={<ScreenRecordingIcon size={17} strokeWidth={1.9} />}
            title="Screen Recording"
            description="Takes the screenshot for each step you capture."
            granted={permissions.screenRecording}
            request={() => grant("screenRecording")}
          />
        </div>
        <p className="permissions-note">
          If macOS asks you to restart Quorvane after you grant one, do it. Permissions only take effect on relaunch.
        </p>
      </div>
      <Button size="lg" className="onboarding-wide" disabled={!all_granted} onClick={() => void proceed()}>
        {all_granted ? (
          <>
            Continue
            <NextArrowIcon size={15} strokeWidth={2.2} aria-hidden="true" />
          </>
        ) : (
          "Waiting for permissions…"
        )}
      </Button>
    </div>
  );
}

export interface PermissionRowProps {
  icon: ReactNode;
  title: string;
  description: string;
  granted: boolean;
  request: () => void;
}

export function PermissionRow({ icon, title, description, granted, request }: PermissionRowProps) {
  return (
    <div className="card permission-row" data-granted={granted || undefined}>
      <span className="icon-tile icon-tile-lg permission-tile" aria-hidden="true">
        {icon}
      </span>
      <div className="permission-text">
        <p className="permission-title">{title}</p>
        <p className="row-description permission-description">{description}</p>
      </div>
      {granted ? (
        <motion.span
          className="permission-granted"
          role="img"
          aria-label={`${title} granted`}
          initial={{ scale: 0.5, opacity: 0 }}
          animate={{ scale: 1, opacity: 1 }}
          transition={{ type: "spring", stiffness: 400, damping: 20 }}
        >
          <CheckIcon size={13} strokeWidth={3} aria-hidden="true" />
        </motion.span>
      ) : (
        <Button size="sm" variant="secondary" onClick={request}>
          Grant
        </Button>
      )}
    </div>
  );
}

export interface SignInStepProps {
  next: () => void;
}

export function SignInStep({ next }: SignInStepProps) {
  const [waiting, set_waiting] = useState(false);
  const [error, set_error] = useState<string | null>(null);
  const mounted = useRef(true);
  const next_ref = useRef(next);
  next_ref.current = next;
  const begin_sign_in = use_browser_sign_in();

  useEffect(() => {
    mounted.current = true;
    const stops = [
      listen_event("app:signed-in", () => next_ref.current()),
      listen_event<string>("app:error", (message) => {
        set_waiting(false);
        set_error(error_text(message));
      }),
    ];
    return () => {
      mounted.current = false;
      stops.forEach((stop) => stop());
    };
  }, []);

  const sign_in = () => {
    const started = begin_sign_in();
    if (!started) return;
    set_error(null);
    set_waiting(true);
    started.catch((failure: unknown) => {
      if (!mounted.current) return;
      set_waiting(false);
      set_error(error_text(failure));
    });
  };

  return (
    <div className="sign-in-step">
      <div className="sign-in-upper">
        <span className="onboarding-tile sign-in-tile" aria-hidden="true">
          <KeyIcon size={19} strokeWidth={1.9} />
        </span>
        <h1 className="onboarding-heading sign-in-heading">Sign in to Quorvane</h1>
        <p className="onboarding-text">
          Takes a second. We'll open your browser to confirm it's you, then bring you right back.
        </p>
        {waiting ? (
          <div className="card sign-in-waiting" role="status">
            <LoaderIcon className="sign-in-waiting-loader spin" size={15} aria-hidden="true" />
            <div>
              <p className="sign-in-waiting-title">Waiting for your browser</p>
              <p className="row-description sign-in-waiting-text">
                Approve the sign-in there, and you'll come straight back here.
              </p>
            </div>
          </div>
        ) : null}
        {error ? (
          <p className="sign-in-error" role="alert">
            {error}
          </p>
        ) : null}
      </div>
      {/* The retry button appears above, so the main button keeps its place at the bottom, under
          the pointer that has just pressed it. */}
      <div className="sign-in-actions">
        {waiting ? (
          <Button variant="ghost" className="onboarding-wide" onClick={sign_in}>
            Didn't open? Try again
          </Button>
        ) : null}
        <Button size="lg" className="onboarding-wide" loading={waiting} onClick={sign_in}>
          Sign in with browser
        </Button>
      </div>
    </div>
  );
}
