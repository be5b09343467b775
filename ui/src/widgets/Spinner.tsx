// A three-quarter arc turning once per second.
export function Spinner({ size = 15, className }: { size?: number; className?: string }) {
  return (
    <svg
      className={["spin", className].filter(Boolean).join(" ")}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2.4}
      strokeLinecap="round"
      aria-hidden="true"
      data-spinner=""
    >
      <path d="M12 3a9 9 0 1 1-9 9" />
    </svg>
  );
}
