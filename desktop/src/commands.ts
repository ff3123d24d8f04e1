// Shell commands this entry calls. They go through the shell's command bindings object once it is
// in the tree; until then they are sent by name with the same arguments.
// FIXME: re-export from ./bindings when the command bindings object lands.
import { framework } from "./framework";

export interface ServerReadyData {
  url: string;
  password?: string | null;
}

const invoke = <T>(command: string, args?: Record<string, unknown>) => framework().core.invoke<T>(command, args);

export const commands = {
  killSidecar: () => invoke<null>("kill_sidecar"),
  ensureServerReady: () => invoke<ServerReadyData>("ensure_server_ready"),
  getDefaultServerUrl: () => invoke<string | null>("get_default_server_url"),
  setDefaultServerUrl: (url: string | null) => invoke<null>("set_default_server_url", { url }),
  parseMarkdownCommand: (markdown: string) => invoke<string>("parse_markdown_command", { markdown }),
};

export const preinstallSkills = () => invoke<number>("preinstall_skills");
