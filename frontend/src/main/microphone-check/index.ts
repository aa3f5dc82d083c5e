// The microphone check for the settings and the home page: the dialog, its
// parts, and the helpers of the microphone priority list.
export * from "./MicrophoneCheck";
export { MicrophoneCheck, failureKey, initialCheckState, type CheckPhase, type CheckState } from "./check";
export * from "./levels";
