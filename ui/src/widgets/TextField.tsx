import { useId, type InputHTMLAttributes, type Ref } from "react";

export interface TextFieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "className"> {
  label?: string;
  hint?: string;
  // Shown instead of the hint when given.
  error?: string | null;
  // Classes of the outer label element.
  className?: string;
  ref?: Ref<HTMLInputElement>;
}

export function TextField({ label, hint, error, className, ref, type = "text", ...input }: TextFieldProps) {
  const line_id = useId();
  const line = error ? error : hint;
  return (
    <label className={["text-field", className].filter(Boolean).join(" ")}>
      {label ? <span className="text-field-label">{label}</span> : null}
      <input
        {...input}
        ref={ref}
        type={type}
        className="text-field-input"
        aria-invalid={error ? true : undefined}
        aria-describedby={line ? line_id : undefined}
      />
      {error ? (
        <span id={line_id} className="text-field-error">
          {error}
        </span>
      ) : hint ? (
        <span id={line_id} className="text-field-hint">
          {hint}
        </span>
      ) : null}
    </label>
  );
}
