/*
 * Serves projects, folder paths, the version-control branch and the disposal of a folder's
 * instance. Lookups go to the workspaces object, by project id or by the folder of the request. A
 * project edit works on a copy of the record, stores it in the database, then publishes the full
 * version on the bus. Disposal likewise changes the state first and publishes afterwards.
 */
#include "engine/services.hpp"
#include "routes/helpers.hpp"
#include "routes/routes.hpp"

namespace fernwick::routes {

void add_project_routes(Router &router, Services &services)
{
    router.add("GET", "/project", [&services](Request &) { return json(services.workspaces->projects()); });

    router.add("GET", "/project/current", [&services](Request &request) {
        // The folder is touched before it is looked up, so the lookup sees the effect of the
        // touch.
        services.workspaces->touch(request.directory);
        return json(services.workspaces->project_for(request.directory));
    });

    router.add("PATCH", "/project/{projectID}", [&services](Request &request) {
        auto body = body_object(request, false);
        if (!body)
            return error(body.error());
        auto project = services.workspaces->project(request.param("projectID"));
        if (!project)
            return error(404, "NotFoundError", "Project not found: " + request.param("projectID"));
        auto name = optional_string(*body, "name");
        if (!name)
            return error(name.error());
        // Both shapes are checked before editing starts; null passes and is later treated as
        // absent.
        for (const char *field : {"icon", "commands"})
            if (body->contains(field) && !(*body)[field].is_null() && !(*body)[field].is_object())
                return error(bad_request(std::string{"Field `"} + field + "` must be an object"));
        auto record = *project;
        // `sandboxes` is left out of the stored record; `with_sandboxes` adds it again for the
        // answer and the event.
        record.erase("sandboxes");
        if (*name)
            record["name"] = **name;
        // Merges key by key: with {color: red, url: x} stored under `icon`, a patch of {color:
        // blue} keeps `url`. The edits touch the copy alone, so an error return part-way leaves
        // the database as it was.
        for (const char *field : {"icon", "commands"}) {
            if (!body->contains(field) || (*body)[field].is_null())
                continue;
            for (const auto &[key, value] : (*body)[field].items()) {
                if (!value.is_string() && !value.is_null())
                    return error(bad_request(std::string{"Field `"} + field + "." + key + "` must be a string"));
                if (value.is_null())
                    record[field].erase(key);
                else
                    record[field][key] = value;
            }
        }
        record["time"]["updated"] =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        // Stored before publishing, so a failed write sends no event.
        if (auto stored = services.database->put_project(record); !stored)
            return error(stored.error());
        auto full = services.workspaces->with_sandboxes(record);
        services.bus.publish("", "project.updated", full);
        return json(full);
    });

    // Asked without a folder, the paths describe the engine itself; its working folder was never
    // opened, so it does not become a project (and a recent one in the app).
    router.add("GET", "/path", [&services](Request &request) {
        const bool named =
            !request.header("x-fernwick-directory").empty() || !request.query_value("directory").value_or("").empty();
        return json(services.workspaces->path_info(request.directory, named));
    });

    router.add("GET", "/vcs", [&services](Request &request) {
        auto branch = services.workspaces->branch(request.directory);
        // A folder without a known branch is no error: the answer is an empty object.
        if (!branch)
            return json(nlohmann::json::object());
        return json({{"branch", *branch}});
    });

    router.add("POST", "/instance/dispose", [&services](Request &request) {
        services.workspaces->forget(request.directory);
        services.bus.publish(request.directory, "server.instance.disposed", {{"directory", request.directory}});
        return json(true);
    });
}

}  // namespace fernwick::routes
