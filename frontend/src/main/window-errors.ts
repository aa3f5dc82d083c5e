// The window's own uncaught errors and unhandled rejections go to the core,
// which keeps them as crash reports of the window.
import { commands } from "../lib/runtime";

export function describeError(value: unknown): string {
  if (value instanceof Error) return `${value.name}: ${value.message}`;
  return String(value);
}

export function errorEventReport(event: ErrorEvent): { message: string; source: string | null } {
  const message = event.error instanceof Error ? describeError(event.error) : event.message;
  const source = event.filename ? `${event.filename}:${event.lineno}` : null;
  return { message, source };
}

export function installWindowErrorReporting(target: Window = window) {
  target.addEventListener("error", (event) => {
    const { message, source } = errorEventReport(event);
    commands.reportWindowError(message, source).catch(() => {});
  });
  target.addEventListener("unhandledrejection", (event) => {
    commands.reportWindowError(`unhandled rejection: ${describeError(event.reason)}`, null).catch(() => {});
  });
}
