// The shell's page-side clients, each fetched the first time a function needs it. Vite turns every
// import() into its own chunk and adds a modulepreload link for the chunk's dependencies first.

export const load_core = () => import("../shell/core");
export const load_event = () => import("../shell/event");
export const load_opener = () => import("../shell/opener");
export const load_process = () => import("../shell/process");
export const load_updater = () => import("../shell/updater");
