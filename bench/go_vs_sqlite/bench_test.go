package gobench

import (
	"database/sql"
	"fmt"
	"math/rand"
	"os"
	"path/filepath"
	"strconv"
	"testing"

	"brintdb"

	_ "github.com/mattn/go-sqlite3"
)

// BENCH_ROWS rows per batch; BENCH_SYNC is SQLite's synchronous setting,
// matched to the fsync setting the Go package was generated with.
var (
	rows       = envInt("BENCH_ROWS", 10000)
	columnRows = envInt("BENCH_COLUMN_ROWS", 100000)
	syncMode   = envString("BENCH_SYNC", "OFF")
)

func envInt(name string, fallback int) int {
	if v, err := strconv.Atoi(os.Getenv(name)); err == nil {
		return v
	}
	return fallback
}

func envString(name, fallback string) string {
	if v := os.Getenv(name); v != "" {
		return v
	}
	return fallback
}

func item(i int) brintdb.Item {
	return brintdb.Item{Code: fmt.Sprintf("code-%08d", i), Score: int64(i * 7), Amount: float64(i) / 4,
		Label: "label " + strconv.Itoa(i)}
}

func openBrint(b *testing.B) *brintdb.DB {
	b.Helper()
	db, err := brintdb.Open(b.TempDir())
	if err != nil {
		b.Fatal(err)
	}
	return db
}

func fillBrint(b *testing.B, db *brintdb.DB, n int) []uint64 {
	b.Helper()
	ids := make([]uint64, n)
	for i := range ids {
		id, err := db.InsertItem(item(i))
		if err != nil {
			b.Fatal(err)
		}
		ids[i] = id
	}
	if err := db.Commit(); err != nil {
		b.Fatal(err)
	}
	return ids
}

func openSQLite(b *testing.B) *sql.DB {
	b.Helper()
	path := filepath.Join(b.TempDir(), "bench.db")
	db, err := sql.Open("sqlite3", "file:"+path+"?_journal_mode=WAL&_synchronous="+syncMode)
	if err != nil {
		b.Fatal(err)
	}
	db.SetMaxOpenConns(1)
	_, err = db.Exec(`CREATE TABLE item (id INTEGER PRIMARY KEY, code TEXT NOT NULL, score INTEGER NOT NULL,
		amount REAL NOT NULL, label TEXT NOT NULL);
		CREATE TABLE sample (id INTEGER PRIMARY KEY, value INTEGER NOT NULL)`)
	if err != nil {
		b.Fatal(err)
	}
	return db
}

func fillSQLite(b *testing.B, db *sql.DB, n int) {
	b.Helper()
	tx, err := db.Begin()
	if err != nil {
		b.Fatal(err)
	}
	stmt, err := tx.Prepare("INSERT INTO item (code, score, amount, label) VALUES (?, ?, ?, ?)")
	if err != nil {
		b.Fatal(err)
	}
	for i := 0; i < n; i++ {
		it := item(i)
		if _, err := stmt.Exec(it.Code, it.Score, it.Amount, it.Label); err != nil {
			b.Fatal(err)
		}
	}
	stmt.Close()
	if err := tx.Commit(); err != nil {
		b.Fatal(err)
	}
}

// One batch of inserts, then one commit.
func BenchmarkBatch(b *testing.B) {
	b.Run("brintdb", func(b *testing.B) {
		for i := 0; i < b.N; i++ {
			b.StopTimer()
			db := openBrint(b)
			b.StartTimer()
			fillBrint(b, db, rows)
			b.StopTimer()
			db.Close()
			b.StartTimer()
		}
	})
	b.Run("sqlite", func(b *testing.B) {
		for i := 0; i < b.N; i++ {
			b.StopTimer()
			db := openSQLite(b)
			b.StartTimer()
			fillSQLite(b, db, rows)
			b.StopTimer()
			db.Close()
			b.StartTimer()
		}
	})
}

// The same batch through InsertItemAsync, every insert in flight at once.
func BenchmarkAsyncBatch(b *testing.B) {
	for i := 0; i < b.N; i++ {
		b.StopTimer()
		db := openBrint(b)
		b.StartTimer()
		pending := make([]<-chan brintdb.Result[uint64], rows)
		for j := range pending {
			pending[j] = db.InsertItemAsync(item(j))
		}
		for _, ch := range pending {
			if r := <-ch; r.Err != nil {
				b.Fatal(r.Err)
			}
		}
		b.StopTimer()
		db.Close()
		b.StartTimer()
	}
}

func BenchmarkPointRead(b *testing.B) {
	b.Run("brintdb", func(b *testing.B) {
		db := openBrint(b)
		defer db.Close()
		ids := fillBrint(b, db, rows)
		r := rand.New(rand.NewSource(1))
		b.ResetTimer()
		for i := 0; i < b.N; i++ {
			rec, err := db.GetItem(ids[r.Intn(len(ids))])
			if err != nil || rec == nil {
				b.Fatal(err)
			}
		}
	})
	b.Run("sqlite", func(b *testing.B) {
		db := openSQLite(b)
		defer db.Close()
		fillSQLite(b, db, rows)
		stmt, err := db.Prepare("SELECT id, code, score, amount, label FROM item WHERE id = ?")
		if err != nil {
			b.Fatal(err)
		}
		defer stmt.Close()
		r := rand.New(rand.NewSource(1))
		b.ResetTimer()
		for i := 0; i < b.N; i++ {
			var it brintdb.Item
			if err := stmt.QueryRow(r.Intn(rows)+1).Scan(&it.Id, &it.Code, &it.Score, &it.Amount, &it.Label); err != nil {
				b.Fatal(err)
			}
		}
	})
}

func BenchmarkAll(b *testing.B) {
	b.Run("brintdb", func(b *testing.B) {
		db := openBrint(b)
		defer db.Close()
		fillBrint(b, db, rows)
		b.ResetTimer()
		for i := 0; i < b.N; i++ {
			all, err := db.AllItem()
			if err != nil || len(all) != rows {
				b.Fatal(len(all), err)
			}
		}
	})
	b.Run("sqlite", func(b *testing.B) {
		db := openSQLite(b)
		defer db.Close()
		fillSQLite(b, db, rows)
		b.ResetTimer()
		for i := 0; i < b.N; i++ {
			q, err := db.Query("SELECT id, code, score, amount, label FROM item")
			if err != nil {
				b.Fatal(err)
			}
			all := make([]brintdb.Item, 0, rows)
			for q.Next() {
				var it brintdb.Item
				if err := q.Scan(&it.Id, &it.Code, &it.Score, &it.Amount, &it.Label); err != nil {
					b.Fatal(err)
				}
				all = append(all, it)
			}
			q.Close()
			if len(all) != rows {
				b.Fatal(len(all))
			}
		}
	})
}

// One u64 column: the Arrow export against collecting it from AllSample.
func BenchmarkColumn(b *testing.B) {
	db := openBrint(b)
	defer db.Close()
	for i := 0; i < columnRows; i++ {
		if _, err := db.InsertSample(brintdb.Sample{Value: uint64(i)}); err != nil {
			b.Fatal(err)
		}
	}
	if err := db.Commit(); err != nil {
		b.Fatal(err)
	}
	b.Run("arrow", func(b *testing.B) {
		for i := 0; i < b.N; i++ {
			col, err := db.ExportSampleValueArrow()
			if err != nil || col.Len() != columnRows {
				b.Fatal(err)
			}
			col.Release()
		}
	})
	b.Run("all", func(b *testing.B) {
		for i := 0; i < b.N; i++ {
			all, err := db.AllSample()
			if err != nil {
				b.Fatal(err)
			}
			values := make([]uint64, len(all))
			for j, s := range all {
				values[j] = s.Value
			}
			if len(values) != columnRows {
				b.Fatal(len(values))
			}
		}
	})
}
