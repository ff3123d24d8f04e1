// PLACEHOLDER until the session page lands: the folder and its sessions as the store holds them.
import { useParams } from "@solidjs/router";
import { For } from "solid-js";
import { useSync } from "../context/sync/sync";
import { useData } from "../context/data/data";

export default function SessionPage() {
  const sync = useSync();
  const data = useData();
  const params = useParams<{ id?: string }>();
  return (
    <section data-component="session-page" data-session={params.id ?? "new"} class="flex flex-col gap-2 p-6">
      <h2 data-slot="directory" class="text-14-medium">{data.directory}</h2>
      <ul data-component="session-list">
        <For each={sync.data.session}>
          {(session) => (
            <li data-slot="session" data-session-id={session.id}>
              {session.title ?? session.id}
            </li>
          )}
        </For>
      </ul>
    </section>
  );
}
