import { Show } from "solid-js";
import { isWorking, percentage, stageLabel, type PythonSetupProgress } from "./banner-rules";
import { colors, styles } from "./styles";

export function ProgressView(props: { progress: PythonSetupProgress | null; error: string | null }) {
  const working = () => isWorking(props.progress);
  return (
    <div data-component="python-progress" data-stage={props.progress?.stage ?? "waiting"}>
      <div style={styles.progressHeader}>
        <Show
          when={working()}
          fallback={<span data-slot="symbol">{props.progress?.stage === "done" ? "✅" : "⚠️"}</span>}
        >
          <span data-slot="spinner" style={styles.spinner} />
        </Show>
        <span data-slot="stage" dir="auto" style={styles.stageText}>
          {stageLabel(props.progress)}
        </span>
        <span data-slot="percent" style={styles.percent}>
          {percentage(props.progress)}%
        </span>
      </div>
      <div style={styles.track}>
        <div
          data-slot="bar"
          style={{
            ...styles.bar,
            width: `${percentage(props.progress)}%`,
            background: props.progress?.stage === "cancelled" ? colors.warning : colors.success,
          }}
        />
      </div>
      <Show when={working()}>
        <p data-slot="hint" style={styles.hint}>
          安装过程可能需要几分钟，请耐心等待。
        </p>
      </Show>
      <Show when={props.error}>
        <ErrorBox text={props.error!} />
      </Show>
    </div>
  );
}

export function ErrorBox(props: { text: string }) {
  return (
    <div data-slot="error" role="alert" style={styles.errorBox}>
      {props.text}
    </div>
  );
}
