// The recognition tier picker, and the hosted choice that stops a running
// download from switching recognition to the device.
export { TierPicker, type TierPickerProps } from "./TierPicker";
export { chooseHostedRecognition, hostedChoice, sizeText, sortTiers, tierErrorKey } from "./tiers";
