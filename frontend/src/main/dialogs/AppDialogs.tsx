// Placeholder until the update, What's New and crash dialogs are built:
// the application frame mounts this once; it draws nothing yet.
export function AppDialogs() {
  return null;
}
