export {
  canScroll,
  createAutoScroll,
  distanceFromBottom,
  type AutoScroll,
  type AutoScrollOptions,
} from "./auto-scroll";
