// Voice input: a recording is transcribed by the hosted speech service, tidied by its chat model and
// added to the prompt.
import { createSignal } from "solid-js";
import type { PromptPart } from "../../context/prompt/prompt";

export const TRANSCRIBE_MODEL = "FunAudioLLM/SenseVoiceSmall";
export const TIDY_MODEL = "Qwen/Qwen3-8B";
export const WAVE_BARS = 24;

export const TIDY_PROMPT = [
  "你是一位语音转写整理助手。输入是语音识别的原始文字，可能含有口语停顿词、重复绕回的表述，或因打断导致的不完整句子。",
  "",
  "整理规则：",
  "- 保留 speaker 的原始用词和表达风格，不要改成书面语",
  "- 去除无意义的语气词和停顿词，包括：嘛、吧、嗯、就是说、然后（作为连接词时）、对（表示确认时）、那个、这个（作为停顿时）",
  "- 去除重复绕回的表述，保留最终意思",
  "- 修正标点符号",
  '- 如果 speaker 用了"第一/第二/第三"或列举了多个并列要点，转换为编号列表格式（1. 2. 3.）',
  "- 不添加原文没有的内容",
  "",
  "直接输出整理后的文字，不加任何说明。",
].join("\n");

type Fetch = typeof globalThis.fetch;

export interface FormField {
  name: string;
  data: string | Uint8Array;
  filename?: string;
  type?: string;
}

/**
 * A multipart/form-data body built as bytes. WebKit cannot read back a FormData that holds a
 * recorded Blob ("Unable to read form data blob"), and the desktop fetch has to read the body to
 * hand it to the shell, so the recording is sent as plain bytes instead.
 */
export function multipartForm(fields: readonly FormField[]): { body: Uint8Array<ArrayBuffer>; contentType: string } {
  const random = crypto.getRandomValues(new Uint8Array(12));
  const boundary = `----VelmorForm${Array.from(random, (byte) => byte.toString(16).padStart(2, "0")).join("")}`;
  const encoder = new TextEncoder();
  const quote = (text: string) => text.replace(/["\r\n]/g, (c) => encodeURIComponent(c));
  const pieces: Uint8Array[] = [];
  for (const field of fields) {
    let head = `--${boundary}\r\nContent-Disposition: form-data; name="${quote(field.name)}"`;
    if (field.filename !== undefined) head += `; filename="${quote(field.filename)}"`;
    head += "\r\n";
    if (field.type) head += `Content-Type: ${field.type}\r\n`;
    pieces.push(encoder.encode(`${head}\r\n`));
    pieces.push(typeof field.data === "string" ? encoder.encode(field.data) : field.data);
    pieces.push(encoder.encode("\r\n"));
  }
  pieces.push(encoder.encode(`--${boundary}--\r\n`));
  const body = new Uint8Array(pieces.reduce((size, piece) => size + piece.length, 0));
  let at = 0;
  for (const piece of pieces) {
    body.set(piece, at);
    at += piece.length;
  }
  return { body, contentType: `multipart/form-data; boundary=${boundary}` };
}

/** The tidied transcript, the raw one when tidying fails, or "" for silence. */
export async function transcribeAudio(
  audio: Blob,
  key: string,
  base: string,
  fetcher: Fetch = globalThis.fetch,
): Promise<string> {
  const form = multipartForm([
    {
      name: "file",
      filename: "audio.webm",
      type: audio.type || "audio/webm",
      data: new Uint8Array(await audio.arrayBuffer()),
    },
    { name: "model", data: TRANSCRIBE_MODEL },
  ]);
  const auth = { Authorization: `Bearer ${key}` };
  const answer = await fetcher(`${base}/v1/audio/transcriptions`, {
    method: "POST",
    headers: { ...auth, "Content-Type": form.contentType },
    body: form.body,
  });
  if (!answer.ok) {
    const body = await answer.text().catch(() => "");
    throw new Error(`STT 请求失败 (${answer.status}): ${body}`);
  }
  const raw = String(((await answer.json()) as { text?: unknown })?.text ?? "");
  if (!raw.trim()) return "";
  try {
    const tidy = await fetcher(`${base}/v1/chat/completions`, {
      method: "POST",
      headers: { ...auth, "Content-Type": "application/json" },
      body: JSON.stringify({
        model: TIDY_MODEL,
        messages: [
          { role: "system", content: TIDY_PROMPT },
          { role: "user", content: raw },
        ],
        max_tokens: 512,
        temperature: 0.3,
      }),
    });
    if (tidy.ok) {
      const body = (await tidy.json()) as { choices?: Array<{ message?: { content?: unknown } }> };
      const content = String(body?.choices?.[0]?.message?.content ?? "").trim();
      if (content) return content;
    }
  } catch {
    // the raw transcript stands
  }
  return raw;
}

/**
 * The prompt with the transcript added as text at its end: the text, mentions and line breaks stay,
 * and so do the image attachments.
 */
export function withTranscript(
  parts: readonly PromptPart[],
  transcript: string,
): { parts: PromptPart[]; cursor: number } {
  const inline = parts.filter((part) => part.type !== "image");
  const images = parts.filter((part) => part.type === "image");
  const shown = inline.map((part) => ("content" in part ? part.content : "")).join("");
  const addition = shown.trim() ? (/\s$/.test(shown) ? transcript : ` ${transcript}`) : transcript;
  const kept = shown.trim() ? inline.map((part) => ({ ...part })) : [];
  const last = kept[kept.length - 1];
  if (last?.type === "text") last.content += addition;
  else kept.push({ type: "text", content: addition, start: 0, end: 0 });
  let at = 0;
  for (const part of kept)
    if ("content" in part) {
      part.start = at;
      at += part.content.length;
      part.end = at;
    }
  return { parts: [...kept, ...images], cursor: at };
}

/** One waveform frame from 512 time-domain bytes (centred on 128) at `seconds`. */
export function waveLevels(samples: ArrayLike<number>, seconds: number): number[] {
  return Array.from({ length: WAVE_BARS }, (_, i) => {
    const sample = samples[Math.floor((i / WAVE_BARS) * samples.length)] ?? 128;
    const level = Math.min(1, (Math.abs(sample - 128) / 128) * 4);
    const ripple = (Math.sin(seconds * 4 + i * 0.7) + 1) * 0.12;
    return Math.max(level, ripple);
  });
}

export interface VoiceDeps {
  key: () => Promise<string | null | undefined>;
  base: () => string;
  fetch?: Fetch;
  insert: (transcript: string) => void;
  toastError: (title: string) => void;
}

/** The recorder of one editor: idle, recording, transcribing. */
export function createVoiceInput(deps: VoiceDeps) {
  const [recording, setRecording] = createSignal(false);
  const [transcribing, setTranscribing] = createSignal(false);
  const [levels, setLevels] = createSignal<number[]>(Array(WAVE_BARS).fill(0));
  let recorder: MediaRecorder | undefined;
  let chunks: Blob[] = [];
  let context: AudioContext | undefined;
  let frame = 0;
  let cancelled = false;
  let key = "";

  function stopWaveformAnimation() {
    if (frame) cancelAnimationFrame(frame);
    frame = 0;
    void context?.close().catch(() => undefined);
    context = undefined;
    setLevels(Array(WAVE_BARS).fill(0));
  }

  /** What happens to a finished recording: transcribed and inserted unless it was cancelled. */
  async function receiveRecording(audio: Blob) {
    if (cancelled) {
      cancelled = false;
      return;
    }
    setTranscribing(true);
    try {
      const text = await transcribeAudio(audio, key, deps.base(), deps.fetch);
      if (text.trim()) deps.insert(text.trim());
    } catch (error) {
      deps.toastError(`语音识别失败: ${error instanceof Error ? error.message : String(error)}`);
    } finally {
      setTranscribing(false);
    }
  }

  /** Bars that follow the microphone; without a working audio context (no audio device) only the idle ripple moves. */
  function startWaveform(stream: MediaStream) {
    let analyser: AnalyserNode | undefined;
    try {
      context = new AudioContext();
      // Not awaited: without an audio output the context may never start.
      void context.resume().catch(() => undefined);
      analyser = context.createAnalyser();
      analyser.fftSize = 512;
      analyser.smoothingTimeConstant = 0.65;
      context.createMediaStreamSource(stream).connect(analyser);
    } catch {
      void context?.close().catch(() => undefined);
      context = undefined;
      analyser = undefined;
    }
    const samples = new Uint8Array(512).fill(128);
    const draw = () => {
      analyser?.getByteTimeDomainData(samples);
      setLevels(waveLevels(samples, performance.now() / 1000));
      frame = requestAnimationFrame(draw);
    };
    frame = requestAnimationFrame(draw);
  }

  async function start() {
    if (recording() || transcribing()) return;
    key = (await deps.key().catch(() => null)) ?? "";
    if (!key) {
      deps.toastError("请先在设置中配置 SiliconFlow API Key");
      return;
    }
    try {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      chunks = [];
      cancelled = false;
      startWaveform(stream);
      recorder = new MediaRecorder(stream);
      recorder.ondataavailable = (event) => {
        if (event.data.size > 0) chunks.push(event.data);
      };
      recorder.onstop = () => {
        for (const track of stream.getTracks()) track.stop();
        stopWaveformAnimation();
        setRecording(false);
        void receiveRecording(new Blob(chunks, { type: "audio/webm" }));
      };
      recorder.start();
      setRecording(true);
    } catch {
      stopWaveformAnimation();
      deps.toastError("无法访问麦克风，请检查权限设置");
    }
  }

  function stop() {
    if (recorder?.state === "recording") recorder.stop();
  }

  function cancel() {
    cancelled = true;
    stop();
  }

  const toggle = () => (recording() ? stop() : void start());

  return { recording, transcribing, levels, start, stop, cancel, toggle, stopWaveformAnimation };
}
