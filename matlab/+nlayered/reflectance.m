function [R, refused] = reflectance(varargin)
%REFLECTANCE  R(rho) [1/mm^2] of one stack at the distances rho [mm].
%   R = nlayered.reflectance(layers, rho)
%
%   layers: N layers, top first, one row each: [musp mua n thickness] in
%   1/mm, 1/mm, (index) and mm, an N-by-4 matrix. An index of 0 selects the
%   defaults of 1.4. rho: a number or an array of any size. Returns R in
%   rho's size, double: the correctly rounded values of the extended ones
%   that a run computes (reflectance.dat of the same stack and distances).
%   Doubles are taken as the decimal numbers they print as, so that 0.01
%   here is the 0.01 of an input.dat and of the Python module, bit for bit.
%
%   Options (name-value pairs):
%     'threads', n   how many cores share the distances (default: all)
%     'errors', e    what becomes of values the model refuses: 'warn' (NaN
%                    and one warning, the default), 'raise' (an error) or
%                    'return' ([R, refused] = ...: refused lists the index
%                    into R and the message of each); every other value
%                    is kept whatever the mode
%     'extended', true   R as the struct of R.hi (the values rounded) and
%                    R.lo (the rest): R.hi + R.lo is each extended value
%                    exactly, for nlayered.write_reflectance. rho may be
%                    such a struct too (from nlayered.grid), and so may
%                    layers (from nlayered.read_input); every function takes
%                    them.
%
%   Errors: nlayered:badInput for what is no stack or no distance (the
%   message names the argument), nlayered:refused with the model's message
%   for a stack the model refuses (and with 'errors','raise' for the first
%   value it refuses).
%
%   Example:
%     layers = [1.0 0.01 1.4 5.0; 1.2 0.02 1.4 20.0];
%     R = nlayered.reflectance(layers, (1:0.5:30)');
%
%   See also nlayered.jacobian, nlayered.reflectance_td, nlayered.grid.
if nargout < 2
  R = nlayered_mex('reflectance', varargin{:});
else
  [R, refused] = nlayered_mex('reflectance', varargin{:});
end
end
