export { FileIcon, type FileIconProps } from "./file-icon";
export { basenameOf, chooseIconName, dottedSuffixesDesc, folderNameVariants, toOpenVariant } from "./choose";
export { defaults, fileExtensions, fileNames, folderNames } from "./icon-table";
