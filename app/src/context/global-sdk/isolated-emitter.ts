import { createGlobalEmitter, type GlobalEmitter } from "@solid-primitives/event-bus";

// One subscriber that throws must not keep the event from the others, nor the rest of a flush
// from anyone: each handler runs on its own and a failure is only logged.
function guarded<T>(handler: (value: T) => void): (value: T) => void {
  return (value) => {
    try {
      handler(value);
    } catch (error) {
      console.error("A server event subscriber failed:", error);
    }
  };
}

/** The global emitter with every `on` and `listen` handler isolated from the others. */
export function createIsolatedEmitter<M extends Record<PropertyKey, any>>(): GlobalEmitter<M> {
  const emitter = createGlobalEmitter<M>();
  return {
    on: (event, handler) => emitter.on(event, guarded(handler)),
    listen: (handler) => emitter.listen(guarded(handler)),
    emit: emitter.emit,
    clear: emitter.clear,
  };
}
