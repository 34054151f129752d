#pragma once

// Every statement issued on a recipe file. Values are bound as parameters
// ?1, ?2, ... in the order given; nothing is ever spliced into the text.
namespace ReceiptStatements {

// Settings: one devicesettings row per ready-to-send command frame (the twelve
// wire bytes, 0 to 255 each), one workweight row per doser in the recipe.
inline constexpr char dropDeviceSettings[] = "DROP TABLE devicesettings;";
inline constexpr char createDeviceSettings[]
    = "CREATE TABLE IF NOT EXISTS devicesettings(deviceId INTEGER, source INTEGER, code INTEGER, param INTEGER, "
      "status INTEGER, errors INTEGER, data0 INTEGER, data1 INTEGER, data2 INTEGER, data3 INTEGER, mainbits INTEGER, "
      "crc INTEGER);";
// ?1 to ?12: wire bytes 0 to 11 of one frame, as integers
inline constexpr char insertDeviceSettings[]
    = "INSERT INTO devicesettings (deviceId, source, code, param, status, errors, data0, data1, data2, data3, "
      "mainbits, crc) values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12);";
inline constexpr char dropWorkWeight[] = "DROP TABLE workweight;";
inline constexpr char createWorkWeight[]
    = "CREATE TABLE IF NOT EXISTS workweight(deviceId TEXT, weight TEXT, productname TEXT);";
// ?1 doser number text ("1" to "5"), ?2 weight text, ?3 product name
inline constexpr char insertWorkWeight[]
    = "INSERT INTO workweight (deviceId, weight, productname) values (?1, ?2, ?3);";
// How consoles before this one read a recipe: whole rows, by position. A file
// written now must still serve these.
inline constexpr char selectDeviceSettings[] = "SELECT * FROM devicesettings";
// The reads of a file that may come from anywhere: named columns, never more
// rows than ?1 (one above what a recipe can hold, so that more shows).
inline constexpr char selectRecipeFrames[]
    = "SELECT deviceId, source, code, param, status, errors, data0, data1, data2, data3, mainbits, crc "
      "FROM devicesettings LIMIT ?1";
inline constexpr char selectRecipeWeights[] = "SELECT deviceId, weight, productname FROM workweight LIMIT ?1";
inline constexpr char selectRecipeDescription[] = "SELECT description FROM receiptdescription LIMIT 1";
// Every object of the file, up to ?1 of them.
inline constexpr char selectSchemaObjects[] = "SELECT type, name, coalesce(sql, '') FROM sqlite_master LIMIT ?1";
// ?1 table name: its columns in order, hidden (1) and generated (2, 3) ones included
inline constexpr char selectTableColumns[] = "SELECT name, hidden FROM pragma_table_xinfo(?1)";
inline constexpr char selectWorkWeight[] = "SELECT * FROM workweight";

// Description: one row, written at creation and replaced by the manager.
inline constexpr char beginWrite[] = "BEGIN";
inline constexpr char commitWrite[] = "COMMIT";
inline constexpr char createReceiptDescription[] = "CREATE TABLE IF NOT EXISTS receiptdescription (description TEXT);";
// ?1 description (plain text)
inline constexpr char insertReceiptDescription[] = "INSERT INTO receiptdescription (description) values (?1);";
// ?1 new description
inline constexpr char updateReceiptDescription[] = "update receiptdescription set description = ?1";
inline constexpr char selectReceiptDescription[] = "select * from receiptdescription";

} // namespace ReceiptStatements
