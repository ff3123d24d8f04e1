export { Icon, iconPixels, type IconProps, type IconSize } from "./icon";
export { icons, type IconName } from "./icons";
