export { showToast, toaster, ToastRegion, type ToastOptions, type ToastAction } from "./toast";
