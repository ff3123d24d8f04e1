import { createRoot } from "solid-js";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { PromptPart } from "../../context/prompt/prompt";
import { createVoiceInput, multipartForm, TIDY_PROMPT, transcribeAudio, waveLevels, withTranscript } from "./voice";

type Call = { url: string; init: RequestInit };

function fakeFetch(answers: Array<Response | Error>) {
  const calls: Call[] = [];
  const fetcher = (async (url: string, init: RequestInit) => {
    calls.push({ url, init });
    const next = answers.shift();
    if (!next || next instanceof Error) throw next ?? new Error("no answer");
    return next;
  }) as unknown as typeof fetch;
  return { fetcher, calls };
}
const json = (body: unknown, status = 200) =>
  new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
const clip = new Blob([new Uint8Array([1, 2, 3])], { type: "audio/webm" });

describe("transcription", () => {
  it("sends the clip, then tidies the transcript with the fixed prompt", async () => {
    const { fetcher, calls } = fakeFetch([
      json({ text: "嗯 那个 第一 打开 第二 关闭" }),
      json({ choices: [{ message: { content: "  1. 打开\n2. 关闭 " } }] }),
    ]);
    expect(await transcribeAudio(clip, "k1", "http://speech", fetcher)).toBe("1. 打开\n2. 关闭");
    expect(calls[0].url).toBe("http://speech/v1/audio/transcriptions");
    expect((calls[0].init.headers as Record<string, string>).Authorization).toBe("Bearer k1");
    const headers = calls[0].init.headers as Record<string, string>;
    expect(headers["Content-Type"]).toMatch(/^multipart\/form-data; boundary=/);
    const form = await new Response(calls[0].init.body as Uint8Array<ArrayBuffer>, {
      headers: { "Content-Type": headers["Content-Type"] },
    }).formData();
    expect(form.get("model")).toBe("FunAudioLLM/SenseVoiceSmall");
    const file = form.get("file") as File;
    expect([file.name, file.type, [...new Uint8Array(await file.arrayBuffer())]]).toEqual([
      "audio.webm",
      "audio/webm",
      [1, 2, 3],
    ]);
    const body = JSON.parse(String(calls[1].init.body));
    expect(body).toMatchObject({ model: "Qwen/Qwen3-8B", max_tokens: 512, temperature: 0.3 });
    expect(body.messages).toEqual([
      { role: "system", content: TIDY_PROMPT },
      { role: "user", content: "嗯 那个 第一 打开 第二 关闭" },
    ]);
    expect(TIDY_PROMPT.split("\n")).toHaveLength(11);
  });

  it("builds a form body that a multipart reader takes apart field by field", async () => {
    const bytes = new Uint8Array([0, 13, 10, 45, 45, 255]);
    const { body, contentType } = multipartForm([
      { name: "file", filename: 'a "clip".webm', type: "audio/webm", data: bytes },
      { name: "model", data: "模型 one" },
    ]);
    const form = await new Response(body, { headers: { "Content-Type": contentType } }).formData();
    expect(form.get("model")).toBe("模型 one");
    const file = form.get("file") as File;
    expect(file.name).toBe('a "clip".webm');
    expect([...new Uint8Array(await file.arrayBuffer())]).toEqual([...bytes]);
    expect(multipartForm([]).contentType).not.toBe(contentType);
  });

  it.each([
    ["a refused tidy call", [json({ text: "raw words" }), json({ error: "x" }, 500)]],
    ["a network failure of the tidy call", [json({ text: "raw words" }), new Error("offline")]],
    ["an empty tidy answer", [json({ text: "raw words" }), json({ choices: [{ message: { content: "  " } }] })]],
  ])("keeps the raw transcript after %s", async (_name, answers) => {
    const { fetcher } = fakeFetch(answers as Array<Response | Error>);
    expect(await transcribeAudio(clip, "k", "http://s", fetcher)).toBe("raw words");
  });

  it("fails with the status and body of a refused transcription, and returns nothing for silence", async () => {
    const refused = fakeFetch([new Response("bad key", { status: 401 })]);
    await expect(transcribeAudio(clip, "k", "http://s", refused.fetcher)).rejects.toThrow(
      "STT 请求失败 (401): bad key",
    );
    const silent = fakeFetch([json({ text: "   " })]);
    expect(await transcribeAudio(clip, "k", "http://s", silent.fetcher)).toBe("");
    expect(silent.calls).toHaveLength(1);
  });
});

describe("inserting a transcript", () => {
  const image: PromptPart = { type: "image", id: "i", filename: "a.png", mime: "image/png", dataUrl: "data:," };
  it("appends it as text after a blank and keeps mentions, line breaks and images", () => {
    const parts: PromptPart[] = [
      { type: "text", content: "see\nthis ", start: 0, end: 9 },
      { type: "file", path: "src/a.ts", content: "@src/a.ts", start: 9, end: 18 },
      image,
    ];
    const next = withTranscript(parts, "please fix it");
    expect(next.parts).toEqual([
      { type: "text", content: "see\nthis ", start: 0, end: 9 },
      { type: "file", path: "src/a.ts", content: "@src/a.ts", start: 9, end: 18 },
      { type: "text", content: " please fix it", start: 18, end: 32 },
      image,
    ]);
    expect(next.cursor).toBe(32);
  });

  it("makes the transcript the only text of an empty editor", () => {
    const next = withTranscript([{ type: "text", content: "", start: 0, end: 0 }, image], "hello");
    expect(next.parts).toEqual([{ type: "text", content: "hello", start: 0, end: 5 }, image]);
  });

  it("draws the waveform from the samples with an idle ripple", () => {
    const silent = waveLevels(new Uint8Array(512).fill(128), 0);
    expect(silent).toHaveLength(24);
    silent.forEach((value, i) => expect(value).toBeCloseTo((Math.sin(i * 0.7) + 1) * 0.12));
    expect(waveLevels(new Uint8Array(512).fill(255), 0).every((value) => value === 1)).toBe(true);
  });
});

describe("recording", () => {
  function devices(audioContext: () => unknown) {
    const started: MediaStream[] = [];
    const stream = { getTracks: () => [] } as unknown as MediaStream;
    Object.defineProperty(navigator, "mediaDevices", {
      value: { getUserMedia: async () => stream },
      configurable: true,
    });
    vi.stubGlobal("AudioContext", function () {
      return audioContext();
    });
    vi.stubGlobal(
      "MediaRecorder",
      class {
        state = "inactive";
        constructor(given: MediaStream) {
          started.push(given);
        }
        start() {
          this.state = "recording";
        }
      },
    );
    return { started, stream };
  }

  afterEach(() => vi.unstubAllGlobals());

  it.each([
    [
      "an audio context that cannot be made (no audio device)",
      () => {
        throw new Error("NotSupportedError");
      },
    ],
    [
      "an audio context that cannot read the stream",
      () => ({
        resume: async () => undefined,
        close: async () => undefined,
        createAnalyser: () => ({}),
        createMediaStreamSource: () => {
          throw new Error("InvalidStateError");
        },
      }),
    ],
  ])("still records with %s, with only the idle ripple moving", async (_name, audioContext) => {
    const { started, stream } = devices(audioContext);
    const errors: string[] = [];
    const voice = createRoot(() =>
      createVoiceInput({
        key: async () => "k",
        base: () => "http://s",
        insert: () => undefined,
        toastError: (title) => errors.push(title),
      }),
    );
    await voice.start();
    expect(errors).toEqual([]);
    expect(voice.recording()).toBe(true);
    expect(started).toEqual([stream]);
    voice.stopWaveformAnimation();
  });

  it("reports a microphone that cannot be opened", async () => {
    Object.defineProperty(navigator, "mediaDevices", {
      value: { getUserMedia: async () => Promise.reject(new Error("NotAllowedError")) },
      configurable: true,
    });
    const errors: string[] = [];
    const voice = createRoot(() =>
      createVoiceInput({
        key: async () => "k",
        base: () => "http://s",
        insert: () => undefined,
        toastError: (title) => errors.push(title),
      }),
    );
    await voice.start();
    expect(errors).toEqual(["无法访问麦克风，请检查权限设置"]);
    expect(voice.recording()).toBe(false);
  });
});
