import { useParams } from "@solidjs/router";
import { createSimpleContext } from "@velmor/ui/src/context/helper";
import { createStore, produce } from "solid-js/store";
import { base64Encode, decode64 } from "../../sdk/encode";
import { Persist, persisted } from "../../utils/persist";
import { useGlobalSDK } from "../global-sdk/global-sdk";
import { useGlobalSync } from "../global-sync/global-sync";
import type { PermissionRequest } from "../global-sync/types";

export const respondedLimit = 1000;
export const respondedMaxAge = 3_600_000;

export function shouldAutoAccept(request: Pick<PermissionRequest, "permission">): boolean {
  return request.permission === "edit";
}

export function acceptKey(sessionID: string, directory?: string): string {
  return directory ? base64Encode(`${directory}/${sessionID}`) : sessionID;
}

function isNonAllowRule(rule: unknown): boolean {
  if (rule === undefined) return false;
  if (typeof rule === "string") return rule !== "allow";
  if (rule && typeof rule === "object" && !Array.isArray(rule))
    return Object.values(rule).some((value) => value !== "allow");
  return false;
}

export function hasAutoAcceptPermissionConfig(permission: unknown): boolean {
  if (permission === undefined) return false;
  if (typeof permission === "string") return permission !== "allow";
  if (!permission || typeof permission !== "object" || Array.isArray(permission)) return false;
  const record = permission as Record<string, unknown>;
  return isNonAllowRule(record.edit) || isNonAllowRule(record.write);
}

/** Identifiers answered automatically, oldest first; bounded by count and age. */
export function createRespondedMap(now: () => number = Date.now) {
  const responded = new Map<string, number>();
  return {
    /** True when the identifier is new and should be answered. */
    note(id: string): boolean {
      const time = now();
      const known = responded.has(id);
      responded.delete(id);
      responded.set(id, time);
      for (const [key, at] of responded) {
        if (time - at < respondedMaxAge) break;
        responded.delete(key);
      }
      while (responded.size > respondedLimit) responded.delete(responded.keys().next().value as string);
      return !known;
    },
    forget: (id: string) => void responded.delete(id),
    has: (id: string) => responded.has(id),
  };
}

export const { provider: PermissionProvider, use: usePermission } = createSimpleContext({
  name: "Permission",
  init: () => {
    const globalSDK = useGlobalSDK();
    const globalSync = useGlobalSync();
    const params = useParams<{ dir?: string }>();
    const [state, setState, , ready] = persisted(
      Persist.global("permission", ["permission.v3"]),
      createStore<{ autoAcceptEdits: Record<string, boolean> }>({ autoAcceptEdits: {} }),
    );
    const responded = createRespondedMap();

    const isAutoAccepting = (sessionID: string, directory?: string) =>
      state.autoAcceptEdits[acceptKey(sessionID, directory)] ?? state.autoAcceptEdits[sessionID] ?? false;
    const autoResponds = (request: PermissionRequest, directory?: string) =>
      isAutoAccepting(request.sessionID, directory) && shouldAutoAccept(request);

    function respondOnce(request: PermissionRequest, directory?: string) {
      if (!responded.note(request.id)) return;
      globalSDK.client.permission
        .respond({ sessionID: request.sessionID, permissionID: request.id, response: "once", directory })
        .catch(() => responded.forget(request.id));
    }

    globalSDK.event.listen(({ name, details }) => {
      if (details.type !== "permission.asked") return;
      const request = details.properties as PermissionRequest | undefined;
      if (request?.id && autoResponds(request, name)) respondOnce(request, name);
    });

    async function enable(sessionID: string, directory?: string) {
      setState(
        produce((draft) => {
          draft.autoAcceptEdits[acceptKey(sessionID, directory)] = true;
          delete draft.autoAcceptEdits[sessionID];
        }),
      );
      try {
        const result = await globalSDK.client.permission.list({ directory });
        for (const request of result.data ?? []) {
          if (request?.id && request.sessionID === sessionID && shouldAutoAccept(request))
            respondOnce(request, directory);
        }
      } catch {
        // The pending requests are answered when they are asked again.
      }
    }

    function disable(sessionID: string, directory?: string) {
      setState(
        produce((draft) => {
          if (directory) delete draft.autoAcceptEdits[acceptKey(sessionID, directory)];
          delete draft.autoAcceptEdits[sessionID];
        }),
      );
    }

    return {
      ready,
      isAutoAccepting,
      autoResponds,
      toggleAutoAccept(sessionID: string, directory?: string) {
        if (isAutoAccepting(sessionID, directory)) disable(sessionID, directory);
        else void enable(sessionID, directory);
      },
      permissionsEnabled() {
        const directory = decode64(params.dir);
        if (!directory) return false;
        const [folder] = globalSync.child(directory);
        return hasAutoAcceptPermissionConfig(folder.config.permission);
      },
    };
  },
});
