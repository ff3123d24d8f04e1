export { Onboarding, type OnboardingProps } from "./onboarding";
export { DemoGuide } from "./demo-guide";
export { makeHandleOpenDemo, type OpenDemoDeps } from "./open-demo";
