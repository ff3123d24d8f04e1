import { cleanup, fireEvent, render } from "@solidjs/testing-library";
import { afterEach, describe, expect, it, vi } from "vitest";

import { LanguageProvider, type Locale } from "../i18n";
import { CustomCalendar } from "./dialog-research-express";

afterEach(cleanup);

describe("digest calendar", () => {
  it.each([
    ["en", "December 2026", "S M T W T F S"],
    ["zh", "2026年12月", "日 一 二 三 四 五 六"],
    ["ar", "ديسمبر 2026", "ح ن ث ر خ ج س"],
  ] as const)("names the month and the weekdays in %s", async (locale: Locale, month, weekdays) => {
    const view = render(() => (
      <LanguageProvider store={{ read: () => ({ locale }), write: () => undefined }}>
        <CustomCalendar value="2026-12-15" onChange={() => undefined} availableDates={new Set()} unreadDates={new Set()} />
      </LanguageProvider>
    ));
    // The provider shows the calendar once the language's texts are loaded.
    await vi.waitFor(() => expect(view.container.querySelector('[data-action="calendar-toggle"]')).not.toBeNull());
    fireEvent.click(view.container.querySelector('[data-action="calendar-toggle"]')!);
    expect(view.container.querySelector(".research-calendar-head span")?.textContent).toBe(month);
    const names = [...view.container.querySelectorAll(".research-weekday")].map((day) => day.textContent);
    expect(names.join(" ")).toBe(weekdays);
    // The first of December 2026 is a Tuesday: two empty cells come before it.
    expect(view.container.querySelector(".research-calendar-grid")?.children[7 + 2]?.getAttribute("data-date")).toBe("2026-12-01");
  });
});
