export { Avatar, Card, InlineInput, Keybind, Tag, type AvatarProps } from "./simple";
export { Link, LinkOpenerProvider } from "./link";
export { Checkbox, RadioGroup, Switch, type RadioGroupProps } from "./toggles";
export { TextField, copiedMs, type TextFieldProps } from "./text-field";
export { Accordion, Collapsible, StickyAccordionHeader, Tabs, tabValue } from "./structure";
