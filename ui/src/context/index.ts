export { createSimpleContext, type SimpleContextOptions } from "./helper";
