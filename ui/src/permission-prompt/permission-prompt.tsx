import { type JSX } from "solid-js";

import { Button } from "../button/button";
import { useData } from "../context/data";
import { useI18n } from "../i18n/context";
import { createAnswer } from "./answer";
import type { PermissionRequest, PermissionResponse } from "./types";

/** The three answers to a permission request, disabled while `busy`. */
export function PermissionActions(props: {
  busy: boolean;
  onRespond: (response: PermissionResponse) => void;
}): JSX.Element {
  const i18n = useI18n();
  return (
    <div data-slot="permission-actions">
      <Button variant="ghost" size="small" disabled={props.busy} onClick={() => props.onRespond("reject")}>
        {i18n.t("ui.permission.deny")}
      </Button>
      <Button variant="secondary" size="small" disabled={props.busy} onClick={() => props.onRespond("always")}>
        {i18n.t("ui.permission.allowAlways")}
      </Button>
      <Button variant="primary" size="small" disabled={props.busy} onClick={() => props.onRespond("once")}>
        {i18n.t("ui.permission.allowOnce")}
      </Button>
    </div>
  );
}

/** The permission prompt under the tool call that waits for it; answers through the Data context. */
export function PermissionPrompt(props: { request: PermissionRequest }): JSX.Element {
  const data = useData();
  const i18n = useI18n();
  const answer = createAnswer(() => props.request.id, i18n.t);
  const respond = (response: PermissionResponse) =>
    answer.send(() =>
      data.respondToPermission({ sessionID: props.request.sessionID, permissionID: props.request.id, response }),
    );
  return (
    <div data-component="permission-prompt">
      <PermissionActions busy={answer.busy()} onRespond={respond} />
    </div>
  );
}
