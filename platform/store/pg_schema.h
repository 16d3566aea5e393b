// pg_schema.h -- the shape of the shared PostgreSQL store.
//
// One database holds what several hosts must share (docs/host.md, Several
// hosts, one store):
//
//   pilo_layout      one row: the layout's version (kStoreLayout)
//   accounts         the accounts, keyed by the user-id in lower case
//   public_keys      each account's SSH public keys (gone with it)
//   known_logons     where accounts logged on from, and when last
//   login_failures   failed logins by address ('a') and by user-id ('u'),
//                    with the store's time, so every host counts them all
//   hosts            each serving host: its id, its last heartbeat, where
//                    its web page listens, and who is on it now
//   presence         which host each logged-on user-id is on (gone with
//                    its host)
//   data_files       the modules' data files kept in the store (one row a
//                    file: its record length), and data_records their
//                    records by key (the high scores, the versus results)
//   recordings       every host's whole recordings (pg_recordings.h): the
//                    id, the host that holds the file (as presence names
//                    it: not a reference, since a host's rows outlive its
//                    row in hosts while it is down), the player, the end,
//                    the score it entered in the table, and the file's
//                    header
//   store_secrets    the key the hosts show each other when one relays a
//                    watcher to another (made once, at random)
//
// A table added to the layout later is made where it is missing, as the
// first ones are: a store laid out before keeps its version.
//
// lay_out_store makes what is missing, in one transaction under an
// advisory lock, so hosts starting at once do not race; a store of a
// later layout is refused.
#ifndef PILO_PLATFORM_STORE_PG_SCHEMA_H
#define PILO_PLATFORM_STORE_PG_SCHEMA_H

#include <string>

#include "platform/store/pg_connection.h"

namespace pilo::store {

inline constexpr int kStoreLayout = 1;

// Makes the store's tables where they are missing.  False with *error
// when the store cannot be laid out or is of another layout.
bool lay_out_store(PgConnection &db, std::string *error);

// The hosts' relay key; empty when it cannot be read.
std::string relay_key(PgConnection &db);

// Whether the store holds no account and no data record yet (for the
// move of a data folder into it); -1 when it cannot be read.
int store_is_empty(PgConnection &db);

}  // namespace pilo::store

#endif  // PILO_PLATFORM_STORE_PG_SCHEMA_H
