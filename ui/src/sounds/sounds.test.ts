import { afterEach, describe, expect, it, vi } from "vitest";

import { en } from "@velmor/app/src/i18n/locales/en";

import { defaultSounds, playSound, SOUND_OPTIONS, soundSrc } from "./sounds";

describe("sound table", () => {
  it("numbers each family from 01 without gaps, with a label key and a clip per id", () => {
    const families = new Map<string, number>();
    for (const option of SOUND_OPTIONS) {
      const [, family, number] = /^(.+)-(\d\d)$/.exec(option.id)!;
      families.set(family, (families.get(family) ?? 0) + 1);
      expect(Number(number)).toBe(families.get(family));
      expect(option.label).toBe(`sound.option.${family.replace("-", "")}${number}`);
      expect(en[option.label as keyof typeof en]).toMatch(/ \d\d$/);
      expect(option.src, option.id).toBeTruthy();
    }
    expect([...families]).toEqual([
      ["alert", 10],
      ["bip-bop", 10],
      ["staplebops", 7],
      ["nope", 12],
      ["yup", 6],
    ]);
    expect(new Set(SOUND_OPTIONS.map((option) => option.src)).size).toBe(45);
  });

  it("looks ids up and knows the defaults", () => {
    for (const id of Object.values(defaultSounds)) expect(soundSrc(id)).toBeTruthy();
    expect(soundSrc("nope-13")).toBeUndefined();
    expect(soundSrc(undefined)).toBeUndefined();
  });
});

describe("playSound", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("plays, ignores a refusal and stops by pausing and rewinding", async () => {
    const audio = { play: vi.fn(() => Promise.reject(new Error("not allowed"))), pause: vi.fn(), currentTime: 1.5 };
    vi.stubGlobal(
      "Audio",
      vi.fn(() => audio),
    );
    const stop = playSound("clip.aac");
    await Promise.resolve();
    expect(audio.play).toHaveBeenCalledOnce();
    stop!();
    expect(audio.pause).toHaveBeenCalledOnce();
    expect(audio.currentTime).toBe(0);
  });

  it("does nothing without a source or without audio support", () => {
    expect(playSound(undefined)).toBeUndefined();
    vi.stubGlobal("Audio", undefined);
    expect(playSound("clip.aac")).toBeUndefined();
  });
});
