import { defineConfig } from "vitest/config";
import solid from "vite-plugin-solid";

// One Vitest run for the whole front end (desktop, app, ui).
export default defineConfig({
  plugins: [solid()],
  resolve: { conditions: ["development", "browser"] },
  test: {
    environment: "jsdom",
    include: ["desktop/src/**/*.test.{ts,tsx}", "app/src/**/*.test.{ts,tsx}", "ui/src/**/*.test.{ts,tsx}"],
    passWithNoTests: false,
  },
});
