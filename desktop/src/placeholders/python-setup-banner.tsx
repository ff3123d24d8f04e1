// The desktop entry renders the banner from here; it lives in ../python-setup.
export { PythonSetupBanner } from "../python-setup";
