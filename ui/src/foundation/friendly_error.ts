// Turns a rejected value into text: the shell rejects with the program's message text, the browser
// mock with an Error whose message is that text.
export function error_text(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (typeof error === "object" && error !== null) {
    try {
      return JSON.stringify(error);
    } catch {
      return String(error);
    }
  }
  return String(error);
}

export function friendly_error(error: unknown): string {
  if (error === null || error === undefined) return "Something went wrong";
  const text = error_text(error);
  if (text.includes("not_signed_in")) return "Sign in to start recording.";
  if (text.includes("missing_permissions")) return "Quorvane needs Accessibility and Screen Recording permissions.";
  return text;
}
