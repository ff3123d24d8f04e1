declare module "virtual:velmor-sprite-text/file-icons" {
  const markup: string;
  export default markup;
}

declare module "virtual:velmor-sprite-text/providers" {
  const markup: string;
  export default markup;
}
