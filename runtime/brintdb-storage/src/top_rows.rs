//! The best `k` rows of a stream under a caller's order, for a sorted page:
//! a page of `limit` rows after `offset` needs only the first
//! `offset + limit` matches in order, not all of them sorted.
//!
//! Rows are collected unsorted until `k` are held, then kept in a binary
//! heap whose root is the worst row held, so a row that cannot make the
//! page costs one comparison and nothing is moved. Memory stays at `k`
//! rows however many are offered.

use std::cmp::Ordering;

pub struct TopRows<T, F> {
    keep: usize,
    offered: usize,
    rows: Vec<T>,
    heaped: bool,
    order: F,
}

impl<T, F: Fn(&T, &T) -> Ordering> TopRows<T, F> {
    /// Keeps the first `keep` rows under `order`. `order` should be a total
    /// order: rows it calls equal come out in either order.
    pub fn new(keep: usize, order: F) -> Self {
        TopRows { keep, offered: 0, rows: Vec::with_capacity(keep.min(1024)), heaped: false, order }
    }

    /// How many rows were offered, kept or not.
    pub fn offered(&self) -> usize {
        self.offered
    }

    pub fn offer(&mut self, row: T) {
        self.offered += 1;
        if self.rows.len() < self.keep {
            self.rows.push(row);
            return;
        }
        if self.keep == 0 {
            return;
        }
        if !self.heaped {
            self.heapify();
        }
        if (self.order)(&row, &self.rows[0]) == Ordering::Less {
            self.rows[0] = row;
            self.sift_down(0);
        }
    }

    /// The kept rows, first first.
    pub fn into_sorted(self) -> Vec<T> {
        let TopRows { mut rows, order, .. } = self;
        rows.sort_unstable_by(&order);
        rows
    }

    fn heapify(&mut self) {
        for at in (0..self.rows.len() / 2).rev() {
            self.sift_down(at);
        }
        self.heaped = true;
    }

    // Moves the row at `at` down until no child is worse than it.
    fn sift_down(&mut self, mut at: usize) {
        let n = self.rows.len();
        loop {
            let mut worst = at;
            for child in [2 * at + 1, 2 * at + 2] {
                if child < n && (self.order)(&self.rows[child], &self.rows[worst]) == Ordering::Greater {
                    worst = child;
                }
            }
            if worst == at {
                return;
            }
            self.rows.swap(at, worst);
            at = worst;
        }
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
        let rows = stream(500);
        let by_key_then_position = |a: &(u32, usize), b: &(u32, usize)| a.0.cmp(&b.0).then(a.1.cmp(&b.1));
        let descending = |a: &(u32, usize), b: &(u32, usize)| by_key_then_position(a, b).reverse();
        for keep in [0, 1, 2, 17, 499, 500, 501, usize::MAX] {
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
