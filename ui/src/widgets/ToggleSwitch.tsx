export interface ToggleSwitchProps {
  checked: boolean;
  // Called with the opposite of checked; the owner stores it and passes it back.
  onChange: (checked: boolean) => void;
  // The accessible name.
  label: string;
  disabled?: boolean;
  className?: string;
}

export function ToggleSwitch({ checked, onChange, label, disabled, className }: ToggleSwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      className={["toggle-switch", className].filter(Boolean).join(" ")}
      onClick={() => onChange(!checked)}
    >
      <span className="toggle-switch-knob" aria-hidden="true" />
    </button>
  );
}
