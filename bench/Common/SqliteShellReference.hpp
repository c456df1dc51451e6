#pragma once

// The SQLite floor of the index benchmarks: the sqlite3 command-line shell
// running the same statements on a copy of the file, timed by ".timer on".
#include "Platform/Files/AtomicFile.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace nadrel::bench {

/// Runs the sqlite3 shell on a copy of `database` with `script` on its
/// standard input (argument vector, no shell) and returns the sum of the
/// "real" times that ".timer on" printed, in seconds; `setup` runs first,
/// untimed.
inline double runShell(const std::filesystem::path& database, const std::string& script, const std::string& setup = {}) {
    const auto work = database.parent_path() / "shell";
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    const auto copy = work / "library.sqlite";
    std::filesystem::copy_file(database, copy);
    const auto scriptFile = work / "script.sql";
    const auto outputFile = work / "output.txt";
    files::writeAtomically(scriptFile, setup + ".timer on\n.output /dev/null\n" + script);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, scriptFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string program = "sqlite3";
    std::string batch = "-batch";
    std::string file = copy.string();
    char* argv[] = {program.data(), batch.data(), file.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot run sqlite3");
    int status = 0;
    waitpid(pid, &status, 0);

    const std::string text = files::readFile(outputFile).value_or("");
    if (text.find("Error") != std::string::npos || text.find("Parse error") != std::string::npos)
        throw std::runtime_error("sqlite3: " + text.substr(0, 400));
    const std::string marker = "Run Time: real ";
    double total = 0;
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1))
        total += std::stod(text.substr(at + marker.size(), 16));
    return total;
}

/// The statements the index's commit runs for one staged run, set-based, as
/// the sqlite3 shell would run them: the floor both the index and the sync
/// benchmarks compare against. No BEGIN or COMMIT.
inline std::string commitStagedScript(const std::string& server, const std::string& run) {
    return
        "DELETE FROM server_albums WHERE server_id='" + server + "';\n"
        "DELETE FROM server_artists WHERE server_id='" + server + "';\n"
        "DELETE FROM server_library_fts WHERE server_id='" + server + "';\n"
        "INSERT INTO server_albums SELECT json_extract(payload,'$.serverID'), json_extract(payload,'$.id'), "
        "json_extract(payload,'$.title'), json_extract(payload,'$.artistID'), json_extract(payload,'$.artistName'), "
        "json_extract(payload,'$.year'), json_extract(payload,'$.genres'), json_extract(payload,'$.coverArtID'), "
        "json_extract(payload,'$.songCount'), json_extract(payload,'$.duration'), "
        "json_extract(payload,'$.updatedAt') + 978307200, json_extract(payload,'$.offlineManifestID'), "
        "json_extract(payload,'$.sourceFormat') FROM staging_albums WHERE run_id='" + run + "';\n"
        "INSERT INTO server_library_fts(server_id,entity_id,kind,title,artist_name) SELECT "
        "json_extract(payload,'$.serverID'), json_extract(payload,'$.id'), 'album', json_extract(payload,'$.title'), "
        "json_extract(payload,'$.artistName') FROM staging_albums WHERE run_id='" + run + "';\n"
        "INSERT INTO server_artists SELECT json_extract(payload,'$.serverID'), json_extract(payload,'$.id'), "
        "json_extract(payload,'$.name'), json_extract(payload,'$.sortName'), json_extract(payload,'$.coverArtID'), "
        "json_extract(payload,'$.albumCount') FROM staging_artists WHERE run_id='" + run + "';\n"
        "INSERT INTO server_library_fts(server_id,entity_id,kind,title,artist_name) SELECT "
        "json_extract(payload,'$.serverID'), json_extract(payload,'$.id'), 'artist', json_extract(payload,'$.name'), '' "
        "FROM staging_artists WHERE run_id='" + run + "';\n"
        "DELETE FROM staging_albums WHERE run_id='" + run + "';\n"
        "DELETE FROM staging_artists WHERE run_id='" + run + "';\n"
        "UPDATE sync_runs SET state='committed', updated_at=0 WHERE id='" + run + "';\n";
}

}  // namespace nadrel::bench
