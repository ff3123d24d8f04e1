export { createSimpleContext, type SimpleContextOptions } from "./helper";
export { DataProvider, useData, type DataProps, type DataStore, type DataValue, type PermissionResponse } from "./data";
