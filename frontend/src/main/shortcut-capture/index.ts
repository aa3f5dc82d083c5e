// Changing a hotkey: the capture dialog, the shortcut chip and row.
export { KeyCaptureDialog, ShortcutChip, ShortcutRow, useShortcutCapture, type KeyCaptureDialogProps, type ShortcutRowProps } from "./ShortcutCapture";
export { ShortcutCapture, type CaptureState } from "./capture";
export { finishCombination, isModifier, keyName } from "./key-names";
export { BindingStateNote, DesktopHotkeyNote, explainedMechanism, shortcutStatusStore, swayConfigLines, swayKeys, useShortcutStatus } from "./desktop-hotkeys";
