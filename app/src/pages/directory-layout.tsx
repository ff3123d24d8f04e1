import { useNavigate, useParams } from "@solidjs/router";
import { showToast } from "@velmor/ui/src/toast";
import { createEffect, createMemo, Show, type ParentProps } from "solid-js";
import { DataProvider } from "../context/data/data";
import { SDKProvider, useSDK } from "../context/sdk/sdk";
import { answerRequest } from "../context/sync/gone-request";
import { SyncProvider, useSync } from "../context/sync/sync";
import { useLanguage } from "../i18n";
import { LocalProvider } from "../context/local";
import { decode64 } from "../sdk/encode";

function DirectoryData(props: ParentProps<{ directory: string }>) {
  const sdk = useSDK();
  const sync = useSync();
  const navigate = useNavigate();
  const params = useParams<{ dir: string }>();
  return (
    <DataProvider
      data={sync.data}
      directory={props.directory}
      onPermissionRespond={(input) =>
        answerRequest(sync.set, "permission", input.permissionID, sdk.client.permission.respond(input))
      }
      onQuestionReply={(input) =>
        answerRequest(sync.set, "question", input.requestID, sdk.client.question.reply(input))
      }
      onQuestionReject={(input) =>
        answerRequest(sync.set, "question", input.requestID, sdk.client.question.reject(input))
      }
      onNavigateToSession={(sessionID) => navigate(`/${params.dir}/session/${sessionID}`)}
    >
      <LocalProvider>{props.children}</LocalProvider>
    </DataProvider>
  );
}

/** The route of one project folder: decodes it from the address and opens its contexts. */
export function DirectoryLayout(props: ParentProps) {
  const params = useParams<{ dir: string }>();
  const navigate = useNavigate();
  const language = useLanguage();
  const directory = createMemo(() => decode64(params.dir) || undefined);

  createEffect(() => {
    if (!params.dir || directory()) return;
    showToast({
      variant: "error",
      title: language.t("common.requestFailed"),
      description: "Invalid directory in URL.",
    });
    navigate("/");
  });

  return (
    <Show when={directory()} keyed>
      {(folder) => (
        <SDKProvider directory={folder}>
          <SyncProvider>
            <DirectoryData directory={folder}>{props.children}</DirectoryData>
          </SyncProvider>
        </SDKProvider>
      )}
    </Show>
  );
}
