//! The best `k` rows of a stream under a caller's order, for a sorted page:
//! a page of `limit` rows after `offset` needs only the first
//! `offset + limit` matches in order, not all of them sorted.
//!
//! Rows are collected until `2k` are held; then the best `k` are selected
//! (linear time) and the rest dropped, and the `k`-th best becomes the bar a
//! later row must beat to be kept at all. Memory stays at `2k` rows however
//! many are offered, and the work stays linear in the rows offered even when
//! they arrive in the page's own order (a table read newest-last and paged
//! newest-first), where a binary heap would sift on every row.

use std::cmp::Ordering;

pub struct TopRows<T, F> {
    keep: usize,
    offered: usize,
    rows: Vec<T>,
    /// `rows[keep - 1]` is the bar: every row dropped so far ranks after it.
    barred: bool,
    order: F,
}

impl<T, F: Fn(&T, &T) -> Ordering> TopRows<T, F> {
    /// Keeps the first `keep` rows under `order`. `order` should be a total
    /// order: rows it calls equal come out in either order.
    pub fn new(keep: usize, order: F) -> Self {
        TopRows { keep, offered: 0, rows: Vec::with_capacity(keep.saturating_mul(2).min(2048)), barred: false, order }
    }

    /// How many rows were offered, kept or not.
    pub fn offered(&self) -> usize {
        self.offered
    }

    pub fn offer(&mut self, row: T) {
        self.offered += 1;
        if self.keep == 0 {
            return;
        }
        if self.barred && (self.order)(&row, &self.rows[self.keep - 1]) != Ordering::Less {
            return;
        }
        if self.rows.len() == self.keep.saturating_mul(2) {
            self.select();
            if (self.order)(&row, &self.rows[self.keep - 1]) != Ordering::Less {
                return;
            }
        }
        self.rows.push(row);
    }

    /// The kept rows, first first.
    pub fn into_sorted(self) -> Vec<T> {
        let TopRows { mut rows, order, keep, .. } = self;
        rows.sort_unstable_by(&order);
        rows.truncate(keep);
        rows
    }

    // Keeps the best `keep` rows, with the worst of them last.
    fn select(&mut self) {
        let order = &self.order;
        self.rows.select_nth_unstable_by(self.keep - 1, |a, b| order(a, b));
        self.rows.truncate(self.keep);
        self.barred = true;
    }
}

#[cfg(test)]
mod tests {
    use super::TopRows;

    // A small deterministic stream with many ties, so tie-breaking shows.
    fn stream(n: usize) -> Vec<(u32, usize)> {
        let mut x: u32 = 7;
        (0..n)
            .map(|i| {
                x = x.wrapping_mul(1_103_515_245).wrapping_add(12_345);
                ((x >> 16) % 13, i)
            })
            .collect()
    }

    #[test]
    fn keeps_what_a_full_sort_puts_first() {
        let by_key_then_position = |a: &(u32, usize), b: &(u32, usize)| a.0.cmp(&b.0).then(a.1.cmp(&b.1));
        let descending = |a: &(u32, usize), b: &(u32, usize)| by_key_then_position(a, b).reverse();
        // Shuffled, already in order, and in reverse order: the last two are
        // each order's best and worst case.
        let shuffled = stream(500);
        let mut sorted = shuffled.clone();
        sorted.sort_by(by_key_then_position);
        let reversed: Vec<_> = sorted.iter().rev().copied().collect();
        for rows in [shuffled, sorted, reversed] {
            for keep in [0, 1, 2, 17, 250, 499, 500, 501, usize::MAX] {
                for order in [&by_key_then_position as &dyn Fn(&(u32, usize), &(u32, usize)) -> _, &descending] {
                    let mut top = TopRows::new(keep, order);
                    rows.iter().copied().for_each(|r| top.offer(r));
                    let mut want = rows.clone();
                    want.sort_by(order);
                    want.truncate(keep);
                    assert_eq!(top.offered(), rows.len());
                    assert_eq!(top.into_sorted(), want, "keep {keep}");
                }
            }
        }
    }
}
