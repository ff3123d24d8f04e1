declare module "virtual:velmor-sprite/file-icons" {
  const url: string;
  export default url;
}

declare module "virtual:velmor-sprite/providers" {
  const url: string;
  export default url;
}
