export { Button, IconButton, type ButtonProps, type IconButtonProps, type ButtonVariant } from "./button";
