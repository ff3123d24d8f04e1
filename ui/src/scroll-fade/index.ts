export { ScrollFade, fadeSizes, type ScrollFadeProps } from "./scroll-fade";
