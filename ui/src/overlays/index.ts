export { Tooltip, TooltipKeybind, type TooltipProps } from "./tooltip";
export { Popover, type PopoverProps } from "./popover";
export { HoverCard, type HoverCardProps } from "./hover-card";
export { DropdownMenu } from "./dropdown-menu";
export { Select, MorphChevron, makePreviewer, type SelectProps } from "./select";
