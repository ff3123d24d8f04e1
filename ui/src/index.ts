// The UI kit: what other folders of the front end may import.
export * from "./i18n";
export * from "./theme";
export * from "./icon";
export * from "./button";
export * from "./dialog";
export * from "./toast";
export * from "./file-icon";
export * from "./provider-icon";
export * from "./sounds";
export * from "./helpers";
export * from "./indicators";
export * from "./list";
export * from "./scroll-fade";
export * from "./controls";
export * from "./overlays";
export * from "./motion";
export * from "./auto-scroll";
